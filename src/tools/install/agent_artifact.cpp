/*
 * Installs a marketplace agent: looks up its detail, fills a staging folder from a signed package
 * or from the detail's text, publishes that folder and records the agent in the database.
 * install_agent_artifact drives this and carries the lookup's result along as a ResolvedAgent.
 * publish_agent_install does the last part for a staging folder that is already filled, and
 * expects AGENT.md in the subfolder named after the version. Files are put in place before the row
 * is written, so the path stored in the row is that of a published folder. A failure while
 * fetching or filling returns before anything is published.
 */
#include "tools/install/agent_artifact.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/marketplace/marketplace_api.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "qapp/package/package_files.h"
#include "tools/install/detail_text.h"
#include "tools/install/install_paths.h"
#include "tools/install/package_fetch.h"
#include "tools/install/staged_install.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_tools");
    return logger;
}

// The common form of the two endpoints' answers. slug and version can still be empty until
// install_agent_artifact puts defaults in, and type_config is JSON already turned into text.
struct ResolvedAgent {
    std::string slug;
    std::string version;
    std::string description;
    std::optional<std::string> content;
    std::optional<std::string> type_config;
    std::optional<std::string> download_url;
    std::optional<std::string> department;
};

std::optional<std::string> compact(const core::OptionalJson& value) {
    if (!value.has_value()) return std::nullopt;
    return value->dump();
}

// The agents endpoint's answer counts only when it is about this very
// artifact; anything else (an error, another publisher's agent of the same
// name) falls back to the skills endpoint by id.
std::expected<ResolvedAgent, InstallError> fetch_agent(const comm::CloudClient& client, std::string_view id,
                                                       std::string_view name, const std::string& name_slug) {
    auto agent = comm::get_agent_detail(client, name_slug);
    if (agent && agent->id == id) {
        log().info("fetched agent detail via /agents endpoint", {{"agent", name}, {"slug", name_slug}});
        return ResolvedAgent{.slug = agent->slug,
                             .version = agent->version,
                             .description = agent->description,
                             .content = agent->content_md,
                             .type_config = compact(agent->type_config),
                             .download_url = agent->download_url,
                             .department = agent->departments.empty() ? std::nullopt
                                                                      : std::optional(agent->departments.front())};
    }
    // An error and an answer with another id both end up here, and the first request's error text
    // is dropped: the caller sees a failure of the second request. This route leaves department
    // unset.
    log().info("agent endpoint unavailable, falling back to /skills endpoint", {{"agent", name}});
    auto detail = comm::get_skill_detail(client, id);
    if (!detail) return std::unexpected(InstallError::network("fetch agent detail: " + detail.error()));
    return ResolvedAgent{.slug = detail->slug,
                         .version = detail->version,
                         .description = detail->description,
                         .content = detail_content_text(*detail),
                         .type_config = compact(detail->type_config),
                         .download_url = detail->download_url};
}

std::expected<void, InstallError> write_text(const fs::path& path, std::string_view text, std::string_view what) {
    if (auto written = core::write_file_atomic(path, text, 0644); !written)
        return std::unexpected(InstallError::io("write " + std::string(what) + ": " + written.error().message()));
    return {};
}

// Writes by hand the version folder for an agent that has no package. A failure part way leaves an
// incomplete folder in staging, and the caller returns before publishing it.
std::expected<void, InstallError> write_content_only(const fs::path& version_dir, std::string_view id,
                                                     std::string_view name, const ResolvedAgent& agent) {
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) return std::unexpected(InstallError::io("create agent version dir: " + ec.message()));
    const std::string description = agent.description.empty() ? std::string(name) : agent.description;
    // Without content a minimal AGENT.md is made up. For the name "Helper" and no description, the
    // header reads "name: Helper" and "description: Helper" and the body is blank. Content that is
    // present but empty is written as it stands.
    const std::string content = agent.content.value_or("---\nname: " + std::string(name) +
                                                       "\ndescription: " + description + "\n---\n" +
                                                       agent.description + "\n");
    if (auto w = write_text(version_dir / "AGENT.md", content, "AGENT.md"); !w) return w;
    if (agent.type_config && !agent.type_config->empty())
        if (auto w = write_text(version_dir / "agent.json", *agent.type_config, "agent.json"); !w) return w;
    const json manifest{{"id", id}, {"name", name}, {"slug", agent.slug}, {"type", "agent"}, {"version", agent.version}};
    if (auto w = write_text(version_dir / "manifest.json", manifest.dump(2), "manifest.json"); !w) return w;
    log().info("materialized content-only agent from manifest (no package blob)", {{"agent", name}});
    return {};
}

std::expected<void, InstallError> unpack_package(const comm::CloudClient& client, const fs::path& staging,
                                                 std::string_view id, std::string_view name,
                                                 const ResolvedAgent& agent) {
    auto package = fetch_signed_package(client, package_candidates(id, agent.download_url), name);
    if (!package) {
        // This chooses the wording alone: a verification failure means that bytes did arrive, so
        // it is reported as "extract agent package for Helper: ", and other failures as "download
        // agent package for Helper: ".
        const std::string what = package.error().is(InstallError::Kind::Verification) ? "extract" : "download";
        return std::unexpected(package.error().after(what + " agent package for " + std::string(name) + ": "));
    }
    // The archive is named after the version, the same name under which publish_agent_install
    // looks for the folder with AGENT.md.
    const fs::path package_path = staging / (agent.version + ".qapp");
    // Unpacked from the bytes whose envelope was just checked.
    auto extracted = store_signed_package(package_path, *package);
    if (!extracted) {
        // An Io error is passed on unchanged; the other kinds get the agent's name in front.
        if (extracted.error().is(InstallError::Kind::Io)) return std::unexpected(extracted.error());
        return std::unexpected(extracted.error().after("extract agent package for " + std::string(name) + ": "));
    }
    log().info("stored .qapp", {{"agent", name}, {"path", package_path}, {"size", package->size()}});
    log().info("extracted .qapp", {{"agent", name}, {"dir", *extracted}});
    return {};
}

// Fails only when the agent ends up without a row. The update, the department and the folder path
// are logged as warnings when they go wrong, and the install still succeeds, its files being
// published by then.
std::expected<void, InstallError> store_row(const db::Store& store, const AgentRecord& agent,
                                            const std::string& agent_md, const fs::path& folder) {
    const std::string_view id = agent.id, name = agent.name;
    const std::string frontmatter = agent.type_config.value_or("");
    auto existing = db::get_agent(store, id);
    // A lookup that failed counts as no row; the create below, and the second lookup if that
    // fails, settle the matter.
    bool update = existing && *existing;
    if (!update) {
        auto created = db::create_agent(store, id, agent.kind, name, agent.description, agent_md, frontmatter,
                                        std::nullopt, std::nullopt);
        if (!created) {
            // The agents folder's watcher may have made the row from the
            // files just written: a row there now is this agent's and is
            // updated; none means the create itself failed.
            auto again = db::get_agent(store, id);
            if (!again || !*again)
                return std::unexpected(InstallError::failed("create_agent: " + created.error().to_string()));
            update = true;
        }
    }
    if (update) {
        // `kind` is given when the row is created and is not part of this update.
        if (auto updated = db::update_agent(
                store, id, {.name = name, .description = agent.description, .agent_md = agent_md, .frontmatter = frontmatter});
            !updated)
            log().warn("failed to update agent row", {{"agent", name}, {"error", updated.error().to_string()}});
    }
    // Without a department the call is skipped rather than made with an empty value.
    if (agent.department)
        if (auto r = db::set_agent_department(store, id, *agent.department); !r)
            log().warn("failed to set agent department", {{"agent", name}, {"error", r.error().to_string()}});
    // The version folder is remembered (the agent's edits write there, and a
    // later reinstall removes exactly its install).
    if (auto r = db::set_agent_qapp_path(store, id, folder.string()); !r)
        log().warn("failed to record agent folder", {{"agent", name}, {"error", r.error().to_string()}});
    return {};
}

}  // namespace

// "My Cool Agent" becomes "my-cool-agent". Each space turns into its own hyphen, so two in a row
// give two, and other characters stay after lowercasing. The result is both the lookup key for the
// agents endpoint and the fallback slug.
std::string agent_name_slug(std::string_view name) {
    std::string slug = core::lowercase_unicode(name);
    for (auto& c : slug)
        if (c == ' ') c = '-';
    return slug;
}

std::expected<InstalledAgent, InstallError> install_agent_artifact(const comm::CloudClient& client,
                                                                   const db::Store& store, const fs::path& root,
                                                                   std::string_view id, std::string_view name,
                                                                   std::string_view kind) {
    const std::string name_slug = agent_name_slug(name);
    auto agent = fetch_agent(client, id, name, name_slug);
    if (!agent) return std::unexpected(agent.error());
    // Both defaults have to be set before the steps below, because the slug names the install and
    // the version names a folder inside it.
    if (agent->slug.empty()) agent->slug = name_slug;
    if (agent->version.empty()) agent->version = "1.0.0";
    // Called for its refusal alone; the path it returns is not used. The version comes from the
    // server's answer and is about to become part of a path, so it is checked before version_dir
    // is joined.
    if (auto refused = child_path(root / "agents", agent->version, "agent version"); !refused)
        return std::unexpected(refused.error());

    auto staged = StagedInstall::begin(root, agent->slug);
    if (!staged) return std::unexpected(staged.error());
    const fs::path version_dir = staged->dir() / agent->version;
    // An empty URL counts as no package, the same as a missing one.
    const bool packaged = agent->download_url && !agent->download_url->empty();
    auto filled = packaged ? unpack_package(client, staged->dir(), id, name, *agent)
                           : write_content_only(version_dir, id, name, *agent);
    if (!filled) return std::unexpected(filled.error());

    // id, name and kind are the caller's own values; version, description, config and department
    // come from the fetched detail.
    auto published = publish_agent_install(*staged, store,
                                           AgentRecord{.id = std::string(id),
                                                       .name = std::string(name),
                                                       .kind = std::string(kind),
                                                       .version = agent->version,
                                                       .description = agent->description,
                                                       .type_config = agent->type_config,
                                                       .department = agent->department});
    // A failed publish is an Io error to the caller, while a missing AGENT.md and a failed row
    // both become Failed. The text is kept in each case.
    if (!published)
        return std::unexpected(InstallError(published.error().kind == PublishAgentError::Kind::publish
                                                ? InstallError::Kind::Io
                                                : InstallError::Kind::Failed,
                                            std::move(published.error().text)));
    return std::move(*published);
}

// Requires a staging folder already filled for agent.version. The kind of error tells how far it
// got: with incomplete or publish no row was attempted, with row the folder has already been
// published.
std::expected<InstalledAgent, PublishAgentError> publish_agent_install(StagedInstall& staged, const db::Store& store,
                                                                       const AgentRecord& agent) {
    using Kind = PublishAgentError::Kind;
    const fs::path version_dir = staged.dir() / agent.version;
    // Read before publishing, so a package without it is turned away while still in staging. The
    // same text is then stored in the row.
    auto agent_md = core::read_file(version_dir / "AGENT.md");
    if (!agent_md) {
        log().error("agent package is incomplete — missing AGENT.md", {{"agent", agent.name}});
        return std::unexpected(PublishAgentError{
            Kind::incomplete, "agent package for " + agent.name + " is incomplete: missing AGENT.md"});
    }
    auto folder = staged.publish();
    if (!folder) return std::unexpected(PublishAgentError{Kind::publish, folder.error().message()});
    // Rebuilt from the published folder, because version_dir still names the place in staging.
    // This is the path that goes into the row and the result.
    const fs::path dir = *folder / agent.version;
    if (auto row = store_row(store, agent, *agent_md, dir); !row)
        return std::unexpected(PublishAgentError{Kind::row, row.error().message()});
    log().info("persisted agent artifact", {{"agent", agent.name}, {"dir", dir}});
    return InstalledAgent{.folder = *folder, .dir = dir, .version = agent.version, .type_config = agent.type_config};
}

}  // namespace orvo::tools
