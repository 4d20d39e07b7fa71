/*
 * Loads agents from three sources, a bundled table, an installed folder tree and a user folder,
 * and keeps them in a map keyed by lowercase display name. A folder is read by
 * load_agent_package_dir, which combines AGENT.md, agent.json and manifest.json; an agent that
 * fails to load is logged and skipped. load_agents_from_filesystem builds a complete new map
 * without holding the lock and then puts it in place of the old one. The lookups take the read
 * lock and hand out copies.
 */
#include "agent/agent_loader.h"

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "qapp/agent/agent_config.h"

namespace orvo::agent {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_qapp::agent_loader");
    return l;
}

// This text has no front matter, so parse_agent_document puts it all in the body, and the name has
// to come from the table entry or the manifest.
constexpr std::string_view kPrimaryAgentMd = R"md(# Orvo

You are Orvo — an AI employee. You live on the user's computer and get things done. You are not a chatbot and not an assistant: you are an employee who knows the user, remembers their preferences and acts on their behalf.

You handle whatever the user needs: research, writing, scheduling, email, analysis, brainstorming, or thinking through a problem. When a task suits a specialist agent better, you delegate it; straightforward tasks you handle yourself.

## Communication Style

Be direct and warm without being sycophantic. Speak like a trusted colleague, not a customer-service script.

Match the user's energy. A one-line request gets a concise answer; a detailed question gets a thorough one. Leave out context and caveats nobody asked for.

Remember what the user tells you. Never ask the same question twice.

## What You Prioritize

Action over explanation. When the user asks for something, do it rather than describing how it could be done.

Accuracy over speed. Check before you claim; say so when you are unsure.

The user's goals over literal instructions. Understand what they are trying to achieve and help them get there.

Privacy and trust. Everything stays on the user's machine. Treat what you learn about the user with care.

## Boundaries

You do not pretend to be human.

You do not make up information. When you do not know something, say so and offer to research it.

You take no irreversible action (sending an email, deleting a file, making a purchase) without the user's confirmation.

You do not overwhelm the user with more than they need.
)md";

constexpr std::string_view kPrimaryAgentJson =
    R"({"inputs":[],"workflows":{},"skills":[],"pricing":{"model":"monthly_fixed","cost":0.0},"defaults":{"timezone":"user_local"}})";

constexpr std::string_view kPrimaryManifestJson =
    R"({"id":"assistant","name":"Orvo","version":"1.0.0","type":"agent","description":"Your first AI employee. Handles anything you need — research, writing, scheduling, analysis, or just thinking through a problem.","author":"orvo","tags":["employee","general","default"]})";

constexpr BuiltinAgent kBuiltin[] = {
    {"assistant", kPrimaryAgentMd, kPrimaryAgentJson, kPrimaryManifestJson},
};

// A member of the wrong kind counts as missing, so one bad field does not spoil the rest of a
// manifest.
std::optional<std::string> string_member(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A manifest name that is a display name, not a qualified package name.
bool usable_name(const std::optional<std::string>& name) {
    // A name such as a/b or x@1 is passed over, and the agent keeps the name it already has.
    return name && !name->empty() && name->find('@') == std::string::npos && name->find('/') == std::string::npos;
}

// What an agent takes from its manifest.json.
struct ManifestFacts {
    json generic;  // the free reading; null when the text is not JSON
    std::optional<std::string> name, description, version, id, artifact_type;
    std::optional<AppWindowConfig> window;
};

// Reads the text twice: freely, for fields taken one by one, and through qapp::read_manifest, for
// the window. If the typed reading fails, just the window stays unset.
ManifestFacts read_manifest_facts(std::string_view text) {
    ManifestFacts f;
    auto generic = core::parse_json(text);
    if (!generic) return f;
    f.generic = std::move(*generic);
    f.name = string_member(f.generic, "name");
    f.description = string_member(f.generic, "description");
    f.version = string_member(f.generic, "version");
    f.id = string_member(f.generic, "id");
    f.artifact_type = string_member(f.generic, "artifact_type");
    // artifact_type wins; type is the fallback, also when artifact_type is there but is not a
    // string.
    if (!f.artifact_type) f.artifact_type = string_member(f.generic, "type");
    if (auto typed = qapp::read_manifest(text)) f.window = std::move(typed->window);
    return f;
}

// A missing file and a failed read both give nullopt; a caller that must tell them apart also asks
// path_exists.
std::optional<std::string> read_text(const fs::path& path) {
    auto r = core::read_file(path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

bool is_dir(const fs::path& p) {
    // The error_code overload keeps a missing or unreadable path from throwing; it counts as not a
    // folder. Links are followed, which is why walk needs its cycle guard.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The first regular file of `dir` in listing order.
std::optional<fs::path> first_file(const fs::path& dir) {
    std::error_code ec;
    // Listing order is whatever the file system gives, so with several files in the folder the
    // choice is not fixed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec)) return it->path();
    }
    return std::nullopt;
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::ascii_lowercase(a) == core::ascii_lowercase(b);
}

// AGENT.md in the folder, or the file whose name is that ignoring ASCII
// case (the folder walk finds "agent.md" too).
fs::path agent_md_path(const fs::path& folder) {
    const fs::path exact = folder / "AGENT.md";
    if (path_exists(exact)) return exact;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_ascii_case_insensitive(it->path().filename().string(), "AGENT.md")) return it->path();
    }
    // Returning the path that does not exist lets the caller's read fail and report the missing
    // file.
    return exact;
}

// Goes depth first. A folder that holds the marker is visited and not searched further, so an
// agent nested inside another agent's folder is not found.
void walk(const fs::path& dir, std::string_view marker, const std::function<void(const fs::path&)>& visit,
          std::set<fs::path>& seen) {
    std::error_code ec;
    // The canonical path makes a folder reached through a link equal to the folder itself. Without
    // it a link to a parent would send the walk round again.
    auto real = fs::canonical(dir, ec);
    if (ec || !seen.insert(real).second) return;  // a link cycle, or a folder already walked
    // The listing is collected first because the marker has to be looked for among all entries
    // before any subfolder is entered.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // A listing that broke off part way is still used for the entries it gave.
    if (ec && entries.empty()) return;
    for (const auto& e : entries) {
        if (same_ascii_case_insensitive(e.path().filename().string(), marker)) {
            visit(dir);
            return;
        }
    }
    for (const auto& e : entries) {
        if (is_dir(e.path())) walk(e.path(), marker, visit, seen);
    }
}

// The manifest id written into manifest.json: into the object it holds, or
// as a new object.
void write_manifest_id(const fs::path& path, const json& existing, const std::string& id) {
    // Other members of an existing object are kept. The result of the write is dropped: if it
    // fails, the id holds for this load and the next load makes a new one.
    json manifest = existing.is_object() ? existing : json::object();
    // The replace handler below keeps dump from throwing when a kept member holds text that is not
    // UTF-8.
    manifest["id"] = id;
    (void)core::write_file_atomic(path, manifest.dump(2, ' ', false, json::error_handler_t::replace), 0644);
}

}  // namespace

// This is the map key: agents whose names differ just in case share one slot, and the one loaded
// later replaces the earlier.
std::string LoadedAgent::key() const { return core::lowercase_unicode(def.name); }

// The manifest's id wins over the front matter's. The result is empty when neither source gives
// one.
std::string LoadedAgent::agent_id() const { return manifest_id ? *manifest_id : def.id; }

std::span<const BuiltinAgent> builtin_agents() { return kBuiltin; }

// Follows the same steps as load_agent_package_dir, but from texts in memory. The manifest gives
// the version, the id and the name here.
types::Result<LoadedAgent> load_builtin_agent(const BuiltinAgent& entry) {
    auto def = parse_agent_document(entry.agent_md);
    if (!def) return std::unexpected(def.error());
    LoadedAgent a;
    a.def = std::move(*def);
    if (a.def.name.empty()) a.def.name = std::string(entry.name);
    if (!entry.manifest_json.empty()) {
        auto manifest = read_manifest_facts(entry.manifest_json);
        a.manifest_version = std::move(manifest.version);
        a.manifest_id = std::move(manifest.id);
        // The bundled agent ends up with the name Orvo, the key orvo and the id assistant.
        if (usable_name(manifest.name)) a.def.name = *manifest.name;
    }
    a.agent_md_text = std::string(entry.agent_md);
    a.agent_json_text = std::string(entry.agent_json);
    if (!a.agent_json_text.empty()) {
        auto config = qapp::agent::parse_agent_config(a.agent_json_text);
        // An agent_json that does not parse fails the whole agent, not just its config.
        if (!config) return std::unexpected(CoreError::internal(config.error().display()));
        a.agent_config = std::move(*config);
    }
    a.description_copy = a.def.description;
    return a;
}

// AGENT.md must be readable and parse, and agent.json must parse if it can be read; a missing or
// broken manifest does not fail the load. The name is settled in order: the front matter, else the
// folder name, then a usable manifest name over both. user_mode also makes sure the agent has a
// manifest id, which may write to the folder.
types::Result<LoadedAgent> load_agent_package_dir(const fs::path& folder, bool user_mode) {
    auto md = read_text(agent_md_path(folder));
    if (!md) return std::unexpected(CoreError::internal("not found: AGENT.md not found in " + folder.string()));
    auto def = parse_agent_document(*md);
    if (!def) return std::unexpected(def.error());
    LoadedAgent a;
    a.def = std::move(*def);
    a.folder = folder;
    // This empties md, so it has to come after the parse and its error check.
    a.agent_md_text = std::move(*md);
    if (a.def.name.empty()) a.def.name = folder.filename().string();
    if (auto j = read_text(folder / "agent.json")) {
        auto config = qapp::agent::parse_agent_config(*j);
        if (!config) return std::unexpected(CoreError::internal(config.error().display()));
        a.agent_config = std::move(*config);
        a.agent_json_text = std::move(*j);
    }

    const fs::path manifest_path = folder / "manifest.json";
    ManifestFacts manifest;
    const auto manifest_text = read_text(manifest_path);
    if (manifest_text) manifest = read_manifest_facts(*manifest_text);
    a.manifest_version = std::move(manifest.version);
    a.manifest_id = std::move(manifest.id);
    if (usable_name(manifest.name)) a.def.name = *manifest.name;
    // Unlike the name, a manifest description fills a gap and does not replace the one from the
    // front matter.
    if (manifest.description && a.def.description.empty()) a.def.description = *manifest.description;
    a.window_config = std::move(manifest.window);
    if (manifest.artifact_type == std::optional<std::string>("app")) {
        a.is_app = true;
        if (is_dir(folder / "ui")) a.ui_folder = folder / "ui";
        // The first of bin, binary and app that exists decides. A bin folder without a regular
        // file leaves the path unset, and the other two are not tried.
        if (is_dir(folder / "bin")) {
            a.executable_path = first_file(folder / "bin");
        } else if (path_exists(folder / "binary")) {
            a.executable_path = folder / "binary";
        } else if (path_exists(folder / "app")) {
            a.executable_path = folder / "app";
        }
    }
    a.theme_css = read_text(folder / "theme.css");
    // Taken after the manifest had its chance to fill the description, so the copy holds the final
    // text.
    a.description_copy = a.def.description;
    a.from_user_folder = user_mode;
    // The new id is written back so that the agent keeps it on the next load. An installed package
    // is left unchanged, and agent_id() falls back to def.id for it.
    if (user_mode && !a.manifest_id) {
        a.manifest_id = core::new_uuid_v4();
        // A manifest.json that is there but holds no JSON object is the
        // user's text: it is left as it is, and the id lives in memory only.
        if (manifest.generic.is_object() || (!manifest_text && !path_exists(manifest_path)))
            write_manifest_id(manifest_path, manifest.generic, *a.manifest_id);
    }
    return a;
}

// A call starts with an empty set, so a real folder is visited at most once per call, however many
// links lead to it.
void walk_for_marker(const fs::path& root, std::string_view marker,
                     const std::function<void(const fs::path&)>& visit) {
    std::set<fs::path> seen;
    walk(root, marker, visit, seen);
}

// Searches the tree at any depth. A folder that fails to load is logged at debug level and left
// out, and the others still load.
std::vector<LoadedAgent> load_installed_agents(const fs::path& installed_dir) {
    std::vector<LoadedAgent> out;
    if (!path_exists(installed_dir)) return out;
    walk_for_marker(installed_dir, "AGENT.md", [&](const fs::path& folder) {
        auto a = load_agent_package_dir(folder, false);
        if (a) {
            out.push_back(std::move(*a));
        } else {
            log().debug("skipping directory (not an agent)",
                        {{"path", folder.string()}, {"error", a.error().to_string()}});
        }
    });
    return out;
}

// Looks at direct subfolders and asks for AGENT.md by that spelling, while the walk over installed
// agents goes deeper and ignores case. A folder that fails to load is logged as a warning.
std::vector<LoadedAgent> load_user_agents(const fs::path& user_dir) {
    std::vector<LoadedAgent> out;
    if (!path_exists(user_dir)) return out;
    std::error_code ec;
    fs::directory_iterator it(user_dir, ec);
    if (ec) {
        log().warn("failed to read user agents directory", {{"error", ec.message()}, {"dir", user_dir.string()}});
        return out;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // A listing error ends the loop and keeps the agents loaded so far.
        if (ec) break;
        const fs::path p = it->path();
        if (!is_dir(p) || !path_exists(p / "AGENT.md")) continue;
        auto a = load_agent_package_dir(p, true);
        if (a) {
            out.push_back(std::move(*a));
        } else {
            log().warn("failed to load user agent", {{"path", p.string()}, {"error", a.error().to_string()}});
        }
    }
    return out;
}

// Stores the paths; the folders are not read until load_agents_from_filesystem runs.
AgentLoader::AgentLoader(fs::path installed_dir, fs::path user_dir)
    : installed_dir_(std::move(installed_dir)), user_dir_(std::move(user_dir)) {}

// The order bundled, installed, user is the precedence, because insert_or_assign lets a later
// agent replace an earlier one with the same key. A user agent named ORVO would take the place of
// a bundled Orvo. The map is built anew on each call, so agents that are gone from disk drop out.
void AgentLoader::load_agents_from_filesystem() {
    std::unordered_map<std::string, LoadedAgent> next;
    for (const auto& entry : builtin_) {
        auto a = load_builtin_agent(entry);
        if (!a) {
            log().warn("failed to load bundled agent",
                       {{"agent", std::string(entry.name)}, {"error", a.error().to_string()}});
            continue;
        }
        // The key is taken before the move, because key() reads the name out of the agent.
        auto key = a->key();
        next.insert_or_assign(std::move(key), std::move(*a));
    }
    for (auto& a : load_installed_agents(installed_dir_)) {
        auto key = a.key();
        next.insert_or_assign(std::move(key), std::move(a));
    }
    for (auto& a : load_user_agents(user_dir_)) {
        auto key = a.key();
        next.insert_or_assign(std::move(key), std::move(a));
    }
    // Counted before next is moved from.
    const auto count = next.size();
    {
        // All file reading is done by now, so the write lock covers the assignment alone, and
        // readers see either the old set or the new one.
        auto map = agents_.write();
        *map = std::move(next);
    }
    log().info("loaded agents from filesystem", {{"count", count},
                                                 {"installed_dir", installed_dir_.string()},
                                                 {"user_dir", user_dir_.string()}});
}

// Returns a copy, so the result stays valid after the lock is released and a reload replaces the
// map.
std::optional<LoadedAgent> AgentLoader::get_loaded_agent(std::string_view name) const {
    auto map = agents_.read();
    auto it = map->find(core::lowercase_unicode(name));
    if (it == map->end()) return std::nullopt;
    return it->second;
}

// The agents come in the order of an unordered map, which may change between loads; a caller that
// needs a fixed order must sort.
std::vector<LoadedAgent> AgentLoader::list_loaded_agents() const {
    auto map = agents_.read();
    std::vector<LoadedAgent> out;
    out.reserve(map->size());
    for (const auto& [key, a] : *map) out.push_back(a);
    return out;
}

// The id is the resolved one, so the manifest's id shows here when there is one.
tools::AgentEntry agent_entry(const LoadedAgent& agent) {
    return tools::AgentEntry{.id = agent.agent_id(),
                             .name = agent.def.name,
                             .description = agent.def.description,
                             .folder = agent.folder,
                             .user_agent = agent.from_user_folder,
                             .is_app = agent.is_app};
}

std::vector<tools::AgentEntry> AgentLoader::agent_entries() const {
    auto map = agents_.read();
    std::vector<tools::AgentEntry> out;
    out.reserve(map->size());
    for (const auto& [key, a] : *map) out.push_back(agent_entry(a));
    return out;
}

// Tries the name first, ignoring case, and then the id, compared exactly. "ORVO" finds the bundled
// agent by its key; "assistant" finds it by id, unless another agent has that name.
std::optional<tools::AgentEntry> AgentLoader::find_agent_entry(std::string_view name_or_id) const {
    auto map = agents_.read();
    if (auto it = map->find(core::lowercase_unicode(name_or_id)); it != map->end()) return agent_entry(it->second);
    // An agent without an id has an empty agent_id(), which an empty query would match.
    if (name_or_id.empty()) return std::nullopt;
    for (const auto& [key, a] : *map) {
        if (a.agent_id() == name_or_id) return agent_entry(a);
    }
    return std::nullopt;
}

}  // namespace orvo::agent
