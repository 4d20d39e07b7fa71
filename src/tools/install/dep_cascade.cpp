/*
 * Installs a list of dependency references and then, depth first, what each newly installed item
 * names in turn. start_dependency_cascade announces the list and enters cascade, which checks each
 * reference for a present copy, sets aside plain names and unapproved plugins or agents, and
 * passes the rest to install_dependency. That resolves an install code, runs the installer of the
 * kind and returns the nested references, on which cascade calls itself. All levels share the
 * caller's seen set, which ends repeats and cycles. The results form a tree that cascade_answer
 * turns into the wire form.
 */
#include "tools/install/dep_cascade.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "db/workflow_queries.h"
#include "qapp/dep_refs.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/install/deps_extract.h"
#include "tools/install/install_paths.h"
#include "tools/install/skill_artifact.h"
#include "tools/skills/loader.h"
#include "tools/skills/skill.h"
#include "wire/answers.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() { return deps_log(); }

using InstallDepResult = std::expected<std::vector<DepRef>, InstallError>;

// The sink may be empty, and calling an empty std::function throws, so events go out through this
// check.
void send(const InstallServices& services, std::string_view type, const json& data) {
    if (services.events) services.events(type, data);
}

// A SKILL.md at the top is the quick answer; otherwise the whole tree is searched for that name in
// any case, or for a .qapp file. A folder that does not exist or cannot be read sets the error
// code, which ends the loop and gives false instead of an exception.
bool skill_folder_installed(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir / "SKILL.md", ec)) return true;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (core::equals_ignore_ascii_case(name, "SKILL.md")) return true;
        // The dot must not come first: "search.qapp" counts, a file named just ".qapp" does not,
        // and neither does a directory with that ending.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "qapp" && !it->is_directory(ec)) return true;
    }
    return false;
}

// Installed in the marketplace folder or the user's, by bare name, or (for
// a code) by the code its manifest.json records.
bool skill_is_installed(const InstallServices& services, const DepRef& ref) {
    const auto bare = qapp::dep_bare_name(ref.reference);
    std::vector<fs::path> roots;
    if (services.skills) roots.push_back(services.skills->user_dir());
    roots.push_back(services.skills_root);
    for (const auto& root : roots) {
        if (auto dir = child_path(root, bare, "skill"); dir && skill_folder_installed(*dir)) return true;
    }
    // Only a skill code can be matched against the manifests; for other references the folder name
    // was the last chance.
    if (!ref.reference.starts_with("SKIL-")) return false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(services.skills_root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        auto text = core::read_file(it->path() / "manifest.json");
        if (!text) continue;
        // Parsing without exceptions turns a broken manifest into a discarded value, which is not
        // an object and is passed over. A manifest with no code yields null, which never equals
        // the reference string.
        auto manifest = json::parse(*text, nullptr, false);
        if (manifest.is_object() && manifest.value("code", json()) == json(ref.reference)) return true;
    }
    return false;
}

// A code: the row with that code; else one of the hundred latest whose name
// is the bare name (in any case) or whose id is the reference.
bool workflow_is_installed(const db::Store& store, const DepRef& ref) {
    // A code is looked up by the code column alone, with no fallback to the name. If no connection
    // can be had, the workflow counts as not installed.
    if (ref.reference.starts_with("WORK-")) {
        auto conn = store.get_conn();
        if (!conn) return false;
        const std::string sql = "SELECT " + std::string(db::k_workflow_columns) + " FROM workflows WHERE code = ?1";
        return db::query_one_workflow(**conn, sql, {ref.reference}).has_value();
    }
    auto rows = db::list_workflows(store, 100, 0);
    if (!rows) return false;
    // Names are compared in lower case on both sides, while the id must match the reference
    // exactly.
    const auto bare = core::lowercase_unicode(qapp::dep_bare_name(ref.reference));
    for (const auto& row : *rows)
        if (core::lowercase_unicode(row.name) == bare || row.id == ref.reference) return true;
    return false;
}

// The user's plugins first, then the installed ones; by the reference, its
// bare name, then its slug, any version.
bool plugin_is_installed(const qapp::PluginStore& plugins, const DepRef& ref) {
    // The names run from most to least specific, and each directory is tried with all of them
    // before the next. The bare name is added only when it differs, which saves a repeated lookup.
    std::vector<std::string_view> names{ref.reference};
    if (auto bare = qapp::dep_bare_name(ref.reference); bare != ref.reference) names.push_back(bare);
    if (ref.slug) names.push_back(*ref.slug);
    for (const auto* dir : {&plugins.user_dir, &plugins.installed_dir})
        for (auto name : names)
            if (qapp::find_plugin_version_in_dir(*dir, name, "*")) return true;
    return false;
}

// By id, else one of the thousand latest whose name is the bare name in any case.
bool agent_is_installed(const db::Store& store, const DepRef& ref) {
    // A failed lookup is treated like a missing row, and the search goes on by name.
    if (auto row = db::get_agent(store, ref.reference); row && *row) return true;
    auto rows = db::list_agents(store, 1000);
    if (!rows) return false;
    const auto bare = core::lowercase_unicode(qapp::dep_bare_name(ref.reference));
    for (const auto& row : *rows)
        if (core::lowercase_unicode(row.name) == bare) return true;
    return false;
}

// The list is taken from "products", or from "skills" when there is no "products" member. A null
// result means there is no list to read, and resolve_dependency_code then stops paging.
const json* product_items(const json& answer) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find("products");
    if (it == answer.end()) it = answer.find("skills");
    return it != answer.end() && it->is_array() ? &*it : nullptr;
}

bool member_is(const json& item, const char* key, std::string_view value) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The first item matching by slug (simple names only), else by qualified
// name; none when nothing matches.
const json* matching_item(const json& items, std::string_view reference) {
    // A reference starting with '@' is compared with qualifiedName only, so it cannot land on
    // another publisher's item that has the same slug. For a simple name the slug pass covers the
    // whole page first, so a slug match late in the page wins over an earlier qualifiedName match.
    const bool scoped = reference.starts_with('@');
    if (!scoped) {
        const auto bare = qapp::dep_bare_name(reference);
        for (const auto& item : items)
            if (item.is_object() && member_is(item, "slug", bare)) return &item;
    }
    for (const auto& item : items)
        if (item.is_object() && member_is(item, "qualifiedName", reference)) return &item;
    return nullptr;
}

// A skill: its files written, its version recorded, the skills reloaded;
// its front matter's dependencies.
InstallDepResult install_skill_dependency(const InstallServices& services, const comm::CloudClient& client,
                                          const DepRef& ref) {
    auto code = resolve_dependency_code(client, ref.reference, "skill");
    if (!code) return std::unexpected(code.error());
    auto redeemed = comm::redeem_install_code(client, *code);
    if (!redeemed) return std::unexpected(InstallError::network("install_skill: " + redeemed.error()));
    auto dir = install_skill_artifact(client, services.skills_root, redeemed->artifact.id, redeemed->artifact.name,
                                      *code);
    // Returning here keeps the version record and the reload for skills whose files were written.
    if (!dir) {
        log().warn("cascade: failed to persist skill",
                   {{"reference", ref.reference}, {"error", dir.error().message()}});
        return std::unexpected(dir.error());
    }
    log().info("cascade: persisted skill",
               {{"reference", ref.reference}, {"name", redeemed->artifact.name}, {"dir", *dir}});
    record_installed_skill(*services.store, redeemed->artifact.id, *dir);
    // The reload comes after the files are in place, so the loader can pick up the new skill.
    if (services.skills) services.skills->reload();
    std::vector<DepRef> nested;
    // An unreadable or unparsable SKILL.md gives no nested references; the skill itself still
    // counts as installed.
    if (auto text = core::read_file(*dir / "SKILL.md"))
        if (auto skill = parse_skill_yaml_for_install(*text)) nested = skill_dependency_refs(*skill);
    return nested;
}

// The dependencies the installed artifact itself names, read from what its
// installer stored.
std::vector<DepRef> installed_artifact_refs(const InstallServices& services, const DepRef& ref,
                                            const InstallOutcome& outcome) {
    // Nested references are read back from the stored row or the plugin's folder because the
    // installer's outcome does not carry them. If the row is missing or the outcome has no
    // artifact id, a workflow or agent simply yields none.
    std::vector<DepRef> nested;
    switch (ref.type) {
        case DepType::workflow:
            if (outcome.artifact_id)
                if (auto row = db::get_workflow(*services.store, *outcome.artifact_id); row && *row)
                    nested = extract_deps((*row)->definition);
            break;
        case DepType::agent:
            if (outcome.artifact_id)
                if (auto row = db::get_agent(*services.store, *outcome.artifact_id); row && *row)
                    if (!(*row)->frontmatter.empty()) nested = extract_deps((*row)->frontmatter);
            break;
        case DepType::plugin:
            if (services.plugins) {
                // The slug reported by the installer is preferred, then the one the reference came
                // with, and last the bare name of the reference.
                const std::string slug = outcome.artifact_id.value_or(ref.slug.value_or(
                    std::string(qapp::dep_bare_name(ref.reference))));
                for (const auto& d : qapp::plugin_dependencies(*services.plugins, slug))
                    if (!d.optional) nested.push_back({.type = DepType::plugin, .reference = d.name});
            }
            break;
        // Skills do not come through here: install_skill_dependency reads their references itself.
        case DepType::skill:
            break;
    }
    return nested;
}

// A workflow, plugin or agent: its code installed by the installer of its
// kind.
InstallDepResult install_coded_dependency(const InstallServices& services, const comm::CloudClient& client,
                                          const DepRef& ref) {
    const auto type = dep_type_json_name(ref.type);
    auto code = resolve_dependency_code(client, ref.reference, type);
    if (!code) return std::unexpected(code.error());
    // The installer is chosen by the dependency's kind, never by the code's
    // prefix alone: a code of another kind is refused.
    static constexpr qapp::InstallCodeKind kKinds[] = {qapp::InstallCodeKind::Skill, qapp::InstallCodeKind::Workflow,
                                                      qapp::InstallCodeKind::Plugin, qapp::InstallCodeKind::Agent};
    auto parsed = qapp::parse_install_code(*code);
    // cascade decided on approval from ref.type. Without this comparison, a workflow reference
    // that resolved to a plugin's code would run the plugin installer with no approval asked.
    if (!parsed || parsed->kind != kKinds[static_cast<std::size_t>(ref.type)])
        return std::unexpected(
            InstallError::refused("'" + *code + "' is not an install code of a " + std::string(type)));
    auto outcome = run_code_installer(services, parsed->kind, *code);
    if (!outcome) return std::unexpected(outcome.error().after("install_" + std::string(type) + ": "));
    return installed_artifact_refs(services, ref, *outcome);
}

InstallDepResult install_dependency(const InstallServices& services, const DepRef& ref) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    if (ref.type == DepType::skill) return install_skill_dependency(services, **client, ref);
    return install_coded_dependency(services, **client, ref);
}

// Works through one level of references in order and adds the counts of the levels below to its
// own. A failure is recorded and the loop goes on, so one bad item does not hold up its siblings.
CascadeResult cascade(const InstallServices& services, const std::vector<DepRef>& refs, std::set<std::string>& seen,
                      DepApproval approval) {
    CascadeResult out;
    for (const auto& ref : refs) {
        // Checked before each reference, so an install already under way is finished, and the
        // counts and results gathered so far are still returned.
        if (services.cancel.is_cancelled()) break;  // shutting down: nothing more is taken up
        // The key is entered before any work, which is what ends a cycle: if A needs B and B needs
        // A, the second A is passed over without a count or a result. The type is part of the key
        // because a skill and a plugin may share a name.
        if (!seen.insert(std::string(dep_type_event_name(ref.type)) + ":" + ref.reference).second) continue;
        // A present item is counted as installed, but its own dependencies are not looked into.
        if (dependency_is_installed(services, ref)) {
            send(services, "dep_installed", dep_installed_event(ref));
            ++out.installed;
            out.results.push_back({.status = DepStatus::already_installed, .dep = ref});
            continue;
        }
        // Plugins are let through with a plain name because skills and other plugins name them
        // that way, and the product search can match such a name by slug. Other kinds end here
        // with a result, but without an event or a count.
        if (!qapp::is_marketplace_ref(ref.reference) && ref.type != DepType::plugin) {
            out.results.push_back({.status = DepStatus::unresolvable,
                                   .detail = "'" + ref.reference + "' is a built-in or simple name, not a marketplace ref",
                                   .dep = ref});
            continue;
        }
        // This comes after the presence check, so a plugin or agent that is already there needs no
        // approval. One that waits adds to the pending count only and leaves no entry in the
        // results.
        if ((ref.type == DepType::plugin || ref.type == DepType::agent) && approval != DepApproval::approved) {
            // Runs code or acts for the user: installed only once approved.
            ++out.pending;
            continue;
        }
        send(services, "dep_started", dep_started_event(ref));
        auto installed = install_dependency(services, ref);
        if (!installed) {
            send(services, "dep_failed", dep_failed_event(ref, installed.error().message()));
            ++out.failed;
            out.results.push_back({.status = DepStatus::failed, .detail = installed.error().message(), .dep = ref});
            continue;
        }
        send(services, "dep_installed", dep_installed_event(ref));
        ++out.installed;
        // The same approval and seen set go down a level. For example, a new workflow that needs
        // one missing skill and one unapproved plugin gives installed 1 here plus 1 from below, so
        // 2, and pending 1.
        auto nested = cascade(services, *installed, seen, approval);
        out.installed += nested.installed;
        out.pending += nested.pending;
        out.failed += nested.failed;
        out.results.push_back({.status = DepStatus::installed, .dep = ref, .children = std::move(nested.results)});
    }
    send(services, "dep_cascade_complete",
         json(wire::answers::DepCascadeCompleteFrameData{.installed = static_cast<std::int64_t>(out.installed),
                                                         .pending = static_cast<std::int64_t>(out.pending),
                                                         .failed = static_cast<std::int64_t>(out.failed)}));
    return out;
}

// A status without detail is a plain string, while a failure or an unresolvable reference is an
// object with one key that holds the text, as in {"failed": {"error": "..."}}. Children are set
// only when there are some, and are converted by recursion.
wire::answers::DependencyResult result_record(const DepResult& r) {
    wire::answers::DependencyResult out{.dep = dep_ref_json(r.dep), .status = {}};
    switch (r.status) {
        case DepStatus::already_installed:
            out.status = json("already_installed");
            break;
        case DepStatus::installed:
            out.status = json("installed");
            break;
        case DepStatus::failed:
            out.status = json{{"failed", {{"error", r.detail}}}};
            break;
        case DepStatus::unresolvable:
            out.status = json{{"unresolvable", {{"reason", r.detail}}}};
            break;
    }
    if (!r.children.empty()) {
        out.children.emplace();
        for (const auto& c : r.children) out.children->push_back(result_record(c));
    }
    return out;
}

}  // namespace

// Waiting plugins and agents show up in pending_count alone, since cascade makes no result for
// them; the number of results therefore need not equal the sum of the counts.
wire::answers::ApproveDepsAnswer cascade_answer(const CascadeResult& result) {
    wire::answers::ApproveDepsAnswer out{.failed_count = static_cast<std::int64_t>(result.failed),
                                         .installed_count = static_cast<std::int64_t>(result.installed),
                                         .pending_count = static_cast<std::int64_t>(result.pending)};
    for (const auto& r : result.results) out.results.push_back(result_record(r));
    return out;
}

json cascade_result_json(const CascadeResult& result) { return cascade_answer(result); }

// Optional plugins are left out, so the cascade neither installs them nor counts them as pending.
std::vector<DepRef> skill_dependency_refs(const Skill& skill) {
    std::vector<DepRef> refs;
    for (const auto& d : skill.dependencies) refs.push_back({.type = DepType::skill, .reference = d});
    for (const auto& p : skill.plugins)
        if (!p.optional) refs.push_back({.type = DepType::plugin, .reference = p.name});
    return refs;
}

// Without a store or plugin store the answer is no. Failed lookups also read as not installed, so
// the cascade goes on to try the install.
bool dependency_is_installed(const InstallServices& services, const DepRef& ref) {
    switch (ref.type) {
        case DepType::skill:
            return skill_is_installed(services, ref);
        case DepType::workflow:
            return services.store && workflow_is_installed(*services.store, ref);
        case DepType::plugin:
            return services.plugins && plugin_is_installed(*services.plugins, ref);
        case DepType::agent:
            return services.store && agent_is_installed(*services.store, ref);
    }
    return false;
}

std::expected<std::string, InstallError> resolve_dependency_code(const comm::CloudClient& client,
                                                                 std::string_view reference, std::string_view type) {
    // A reference that already is an install code is returned as it stands, without a request to
    // the marketplace.
    if (qapp::parse_install_code(reference)) return std::string(reference);
    constexpr std::int64_t limit = 20;
    // Reads at most 100 pages of 20, so 2000 products. A page with fewer than 20 items is the last
    // one: with 45 products, pages 1 and 2 are full, page 3 holds 5, and the search stops there.
    for (std::int64_t page = 1; page <= 100; ++page) {
        auto listed = comm::list_products(client, {.type = std::string(type), .page = page, .limit = limit});
        // A failed page ends the search as a network error, so it is not mistaken for a product
        // that does not exist.
        if (!listed)
            return std::unexpected(
                InstallError::network("resolve code for '" + std::string(reference) + "': " + listed.error()));
        const json* items = product_items(**listed);
        if (!items || items->empty()) break;
        if (const json* match = matching_item(*items, reference)) {
            // A match without a usable code does not end the search; the following pages are still
            // tried.
            auto code = match->find("code");
            if (code != match->end() && code->is_string() && !code->get_ref<const std::string&>().empty())
                return code->get<std::string>();
        }
        if (items->size() < static_cast<std::size_t>(limit)) break;
    }
    return std::unexpected(InstallError::not_found("no marketplace install code found for '" + std::string(reference) +
                                                   "' (type " + std::string(type) + ")"));
}

CascadeResult start_dependency_cascade(const InstallServices& services, const std::vector<DepRef>& refs,
                                       std::set<std::string>& seen, DepApproval approval) {
    // The total covers only the references handed in, before repeats are dropped and before nested
    // ones are known, so the final counts can differ from it.
    send(services, "dep_cascade_start",
         json(wire::answers::DepCascadeStartFrameData{.total = static_cast<std::int64_t>(refs.size())}));
    return cascade(services, refs, seen, approval);
}

}  // namespace orvo::tools
