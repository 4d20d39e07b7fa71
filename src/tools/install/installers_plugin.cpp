#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/package_download.h"
#include "comm/marketplace/plugin_records.h"
#include "core/fs.h"
#include "core/log.h"
#include "db/artifact_queries.h"
#include "db/plugin_queries.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_dependency_install.h"
#include "qapp/plugins/plugin_install.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/installers.h"
#include "tools/install/package_fetch.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

void send(const InstallServices& services, std::string_view type, const json& data) {
    if (services.events) services.events(type, data);
}

// The package's executable checked against the marketplace record before
// the package is installed: the package's own manifest vouches only for
// itself. Nothing is kept of the unpacked copy.
std::expected<void, InstallError> check_against_record(qapp::PluginStore& store, const std::string& slug,
                                                       const CheckedPackage& package,
                                                       const qapp::PlatformBinary& entry) {
    std::error_code ec;
    const fs::path scratch = store.installed_dir / ("." + slug + ".check");
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    if (ec) return std::unexpected(InstallError::io("create " + scratch.string() + ": " + ec.message()));
    auto cleanup = [&] { fs::remove_all(scratch, ec); };
    if (auto unpacked = qapp::extract_archive_into(package.archive(), scratch); !unpacked) {
        cleanup();
        return std::unexpected(InstallError::failed(unpacked.error().display()));
    }
    auto exe = qapp::find_executable_in_dir(scratch);
    auto exe_bytes = exe ? core::read_file(*exe) : std::expected<std::string, std::error_code>(std::string());
    cleanup();
    if (!exe) return std::unexpected(InstallError::failed("no binary found in extracted .qapp"));
    if (!exe_bytes) return std::unexpected(InstallError::io(exe_bytes.error().message()));
    if (auto ok = qapp::verify_plugin_binary(slug, *exe_bytes, entry, store.signing_keys.get()); !ok)
        return std::unexpected(InstallError::verification(ok.error().display()));
    return {};
}

// A package or plugin failure of the package code as an install's error,
// with the same text: a signing or digest failure is Verification.
InstallError install_error_of(const qapp::QappError& e) {
    using Q = qapp::QappErrorKind;
    using K = InstallError::Kind;
    K kind = K::Failed;
    switch (e.kind) {
        case Q::Signing:
        case Q::PluginDownloadFailed:
        case Q::Revoked:
            kind = K::Verification;
            break;
        case Q::Manifest:
        case Q::Json:
        case Q::PluginValidation:
            kind = K::InvalidInput;
            break;
        case Q::NotFound:
        case Q::PluginNotFound:
        case Q::PluginPlatformUnavailable:
            kind = K::NotFound;
            break;
        case Q::PermissionDenied:
            kind = K::Refused;
            break;
        case Q::Io:
            kind = K::Io;
            break;
        case Q::Http:
            kind = K::Network;
            break;
        case Q::Extraction:
        case Q::Sandbox:
        case Q::Runtime:
        case Q::Other:
            break;
    }
    return {kind, e.display()};
}

}  // namespace

void plugin_takes_effect(const InstallServices& services, std::string_view slug) {
    const PluginInstallHooks& hooks = services.plugin_hooks;
    for (const auto* step : {&hooks.refresh_tool, &hooks.reload_hooks, &hooks.stop_shared_bridge, &hooks.restart_agents})
        if (*step) (*step)(slug);
}

std::expected<void, InstallError> install_plugin_artifact(const InstallServices& services,
                                                          const comm::CloudClient& client, const std::string& slug,
                                                          const std::string& name) {
    if (!services.plugins) return std::unexpected(InstallError::unavailable("plugins are not available in this build"));
    qapp::PluginStore& store = *services.plugins;
    const std::string platform(qapp::current_platform_key());
    auto record = comm::get_plugin_record(client, slug, platform);
    if (!record)
        return std::unexpected(InstallError::network("fetch plugin detail for " + slug + ": " + record.error()));
    const std::string version = record->version.empty() ? std::string("1.0.0") : record->version;
    auto entry = record->platforms.find(platform);
    if (entry == record->platforms.end())
        return std::unexpected(InstallError::not_found("plugin " + slug + " has no binary for platform " + platform));
    log().info("downloading plugin .qapp", {{"plugin", name}, {"url", entry->second.download_url}});
    auto bytes = comm::download_package_bytes(client, entry->second.download_url);
    if (!bytes) return std::unexpected(InstallError::network("download .qapp for " + name + ": " + bytes.error()));
    // Its envelope is checked once; the record's check and the install take
    // the checked package.
    auto package = check_signed_package(std::move(*bytes));
    if (!package) return std::unexpected(package.error().after("install plugin " + slug + ": "));
    if (auto checked = check_against_record(store, slug, *package, entry->second); !checked)
        return std::unexpected(checked.error().after("install plugin " + slug + ": "));

    // What it depends on is in place before it can run.
    auto deps = qapp::install_plugin_dependencies(
        store, *record, [&client](std::string_view dep, std::string_view key) {
            return comm::fetch_plugin_from_cloud(client, dep, key);
        });
    if (!deps) {
        log().warn("failed to install plugin dependencies", {{"plugin", slug}, {"error", deps.error().display()}});
    } else {
        for (const auto& dep : *deps) log().info("installed dependency plugin", {{"plugin", slug}, {"dep", dep}});
    }

    auto exe = install_plugin_bytes(
        services,
        {.slug = slug, .name = name, .version = version, .author = record->author, .sha256 = entry->second.sha256},
        package->bytes());
    if (!exe) return std::unexpected(install_error_of(exe.error()).after("install plugin " + slug + ": "));
    if (auto r = db::record_artifact_local_version(*services.store, slug, "plugin", version); !r)
        log().warn("failed to record the installed plugin version",
                   {{"plugin", slug}, {"error", r.error().to_string()}});
    return {};
}

qapp::QappResult<fs::path> install_plugin_bytes(const InstallServices& services, const PluginRegistration& plugin,
                                                std::string_view bytes) {
    std::optional<SkillLoader::InstallPause> paused;  // its skills are not read half swapped
    if (services.skills) paused.emplace(services.skills->pause_for_install());
    auto exe = qapp::install_plugin_package(*services.plugins, plugin.slug, plugin.version, bytes);
    paused.reset();
    if (!exe) return exe;
    log().info("installed plugin", {{"plugin", plugin.name}, {"path", *exe}});
    if (auto r = db::upsert_installed_plugin(*services.store, plugin.slug, plugin.name, plugin.version, plugin.author,
                                             exe->string(), plugin.sha256, "verified");
        !r)
        log().warn("failed to upsert plugin into DB registry",
                   {{"plugin", plugin.slug}, {"error", r.error().to_string()}});
    plugin_takes_effect(services, plugin.slug);
    return exe;
}

std::expected<InstallOutcome, InstallError> install_plugin_from_code(const InstallServices& services,
                                                                     std::string_view code) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    if (!services.plugins) return std::unexpected(InstallError::unavailable("plugins are not available in this build"));
    auto found = redeem_or_find(**client, code,
                                {.type = "plugin",
                                 .list_key = "plugins",
                                 .installer = "install_plugin",
                                 .redeem_warning = "plugin redeem failed, attempting to look up artifact by code"});
    if (!found) return std::unexpected(found.error());
    const std::string name = found->name, slug = found->slug;
    send(services, "plugin_installing",
         json(wire::answers::PluginInstallingFrameData{.plugin = name,
                                                       .platform = std::string(qapp::current_platform_key())}));
    if (slug.empty())
        return std::unexpected(InstallError::refused(
            "plugin '" + name + "' has no slug in the marketplace record; refusing to guess from the display name"));
    if (auto installed = install_plugin_artifact(services, **client, slug, name); !installed) {
        send(services, "plugin_error",
             json(wire::answers::PluginErrorFrameData{.plugin = name, .error = installed.error().message()}));
        return std::unexpected(installed.error());
    }
    send(services, "plugin_installed", json(wire::answers::PluginInstalledFrameData{.plugin = name}));
    log().info("installed plugin", {{"code", code}, {"plugin", name}, {"artifact_id", found->id}});
    auto manifest = qapp::find_plugin_in_dir(services.plugins->user_dir, slug);
    if (!manifest) manifest = qapp::find_plugin_in_dir(services.plugins->installed_dir, slug);
    if (manifest && manifest->auth)
        send(services, "plugin_auth_required",
             json(wire::answers::PluginAuthRequiredFrameData{
                 .plugin = name, .label = manifest->auth->label, .description = manifest->auth->description}));
    if (services.skills) services.skills->reload();
    return InstallOutcome{.message = "Installed plugin: " + name, .artifact_name = name};
}

}  // namespace orvo::tools
