/*
 * Turns an install code into a workflow on disk and a row in the database. The code is resolved to
 * an artifact, whose detail supplies the content, definition, slug and version. The signed package
 * is then fetched and unpacked, with loose files written from that detail when no usable package
 * comes. The row is stored after the files, and its failure fails the install. Dependencies named
 * in the definition go to a background task and have no say in the result.
 */
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_path.h"
#include "comm/marketplace/marketplace_api.h"
#include "core/fs.h"
#include "core/log.h"
#include "db/workflow_queries.h"
#include "qapp/package/package_files.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/deps_extract.h"
#include "tools/install/detail_text.h"
#include "tools/install/install_paths.h"
#include "tools/install/install_tasks.h"
#include "tools/install/installers.h"
#include "tools/install/package_fetch.h"

namespace orvo::tools {
namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

// The result borrows from `text`, so the string has to outlive the query it is passed to. An
// absent text stays absent, while an empty one becomes a present, empty view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The row: a workflow installed before is updated in place (its switch,
// install time and code kept).
std::expected<void, InstallError> store_workflow_row(const db::Store& store, const FoundArtifact& artifact,
                                                     std::string_view code, const std::string& version,
                                                     const std::string& definition,
                                                     const std::optional<std::string>& content) {
    // Two layers are tested: whether the read succeeded, and whether it found a row. A new id goes
    // on to create_workflow, the one of the two calls that takes the code.
    auto existing = db::get_workflow(store, artifact.id);
    if (existing && *existing) {
        if (auto r = db::update_workflow(store, artifact.id, artifact.name, version, definition, view(content),
                                         std::nullopt);
            !r)
            return std::unexpected(InstallError::failed("update_workflow: " + r.error().to_string()));
        return {};
    }
    if (auto r = db::create_workflow(store, artifact.id, code, artifact.name, version, definition, view(content),
                                     std::nullopt);
        !r)
        return std::unexpected(InstallError::failed("create_workflow: " + r.error().to_string()));
    return {};
}

// Returns the path recorded as qapp_path: the .qapp file when a package was stored, or the
// workflow's folder when loose files were written. `definition` is an output too, filled before
// any file is touched, and the caller reads it to find dependencies.
std::expected<fs::path, InstallError> persist_workflow_artifact(const comm::CloudClient& client,
                                                                const InstallServices& services,
                                                                const FoundArtifact& artifact, std::string_view code,
                                                                std::string& definition) {
    auto detail = comm::get_skill_detail(client, artifact.id);
    if (!detail) return std::unexpected(InstallError::network("fetch workflow detail: " + detail.error()));
    const auto content = detail_content_text(*detail);
    // With no type_config the definition is empty, and then neither workflow.json is written nor a
    // dependency looked for.
    definition = detail->type_config.has_value() ? detail->type_config->dump() : std::string();

    auto root = orvo_root_of(services);
    if (!root) return std::unexpected(root.error());
    const std::string dir_name = detail->slug.empty() ? artifact.name : detail->slug;
    // The fallback names just the file. With a detail version of "" the package becomes
    // 1.0.0.qapp, while the row gets the empty version as it came.
    const std::string file_version = detail->version.empty() ? std::string("1.0.0") : detail->version;
    auto workflows = child_path(*root, "workflows", "workflows folder");
    if (!workflows) return std::unexpected(workflows.error());
    auto dir = child_path(*workflows, dir_name, "workflow folder name");
    if (!dir) return std::unexpected(dir.error());
    // The path built here is thrown away; what counts is the refusal. The version becomes part of
    // a file name below, so it has to pass child_path as the folder name did.
    if (auto v = child_path(*dir, file_version, "workflow version"); !v) return std::unexpected(v.error());

    // The row comes once the files are in place, and points at them.
    auto finish = [&](const fs::path& where) -> std::expected<fs::path, InstallError> {
        // A row that cannot be stored ends the install, but a qapp_path that cannot be set is
        // logged and the install goes on.
        if (auto row = store_workflow_row(*services.store, artifact, code, detail->version, definition, content); !row)
            return std::unexpected(row.error());
        if (auto r = db::set_workflow_qapp_path(*services.store, artifact.id, where.string()); !r)
            log().warn("failed to set qapp_path", {{"error", r.error().to_string()}});
        return where;
    };
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(InstallError::io("create workflow dir: " + ec.message()));

    // An empty download address counts as none.
    const std::string location =
        detail->download_url && !detail->download_url->empty()
            ? *detail->download_url
            : comm::api_path({"apps", artifact.id, "download", std::string(qapp::current_platform_key()) + ".qapp"});
    auto package = fetch_signed_package(client, {location}, artifact.name);
    if (package) {
        const fs::path package_path = *dir / (file_version + ".qapp");
        if (auto extracted = store_signed_package(package_path, *package)) {
            log().info("extracted .qapp", {{"workflow", artifact.name}, {"dir", *extracted}, {"size", package->size()}});
            return finish(package_path);
        } else if (extracted.error().is(InstallError::Kind::Io)) {
            // An Io failure stops here, since the loose files would have to be written into the
            // same folder. Other kinds take the fallback below.
            return std::unexpected(extracted.error());
        } else {
            log().warn("failed to extract .qapp; falling back to loose files",
                       {{"workflow", artifact.name}, {"error", extracted.error().message()}});
        }
    } else {
        log().warn("failed to download .qapp; falling back to loose files",
                   {{"workflow", artifact.name}, {"error", package.error().message()}});
    }
    // Loose files are best effort: a failed write is logged and the row is still stored, which
    // carries the content and the definition itself.
    if (content && !content->empty())
        if (auto w = core::write_file_atomic(*dir / "WORKFLOW.md", *content, 0644); !w)
            log().warn("failed to write WORKFLOW.md", {{"error", w.error().message()}});
    if (!definition.empty())
        if (auto w = core::write_file_atomic(*dir / "workflow.json", definition, 0644); !w)
            log().warn("failed to write workflow.json", {{"error", w.error().message()}});
    log().info("persisted workflow artifact (loose)", {{"workflow", artifact.name}, {"dir", *dir}});
    return finish(*dir);
}

}  // namespace

std::expected<InstallOutcome, InstallError> install_workflow_from_code(const InstallServices& services,
                                                                       std::string_view code) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    auto found =
        redeem_or_find(**client, code,
                       {.type = "workflow",
                        .list_key = "workflows",
                        .installer = "install_workflow",
                        .redeem_warning = "workflow redeem failed, attempting to look up artifact by code"});
    if (!found) return std::unexpected(found.error());
    std::string definition;
    // A workflow whose row or files could not be made is not installed.
    if (auto persisted = persist_workflow_artifact(**client, services, *found, code, definition); !persisted) {
        log().warn("failed to persist workflow artifact after redeem",
                   {{"code", code}, {"error", persisted.error().message()}});
        return std::unexpected(persisted.error());
    }
    if (!definition.empty()) {
        auto refs = extract_deps(definition);
        // The task owns its refs by move and is given the services as a parameter, so it keeps no
        // reference into this call, which may have returned by then.
        if (!refs.empty())
            run_in_background(services, "workflow dependencies",
                              [refs = std::move(refs)](const InstallServices& services) {
                                  // Each install starts its cascade with an empty set. The
                                  // cascade's result is dropped, so the workflow counts as
                                  // installed whatever becomes of its dependencies.
                                  std::set<std::string> seen;
                                  (void)start_dependency_cascade(services, refs, seen);
                              });
    }
    return InstallOutcome{
        .message = "Installed workflow: " + found->name, .artifact_name = found->name, .stored_id = found->id};
}

}  // namespace orvo::tools
