#include "qapp/plugins/plugin_dependency_install.h"

#include <mutex>
#include <system_error>

#include "core/fs.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_install.h"
#include "qapp/plugins/plugin_log.h"
#include "qapp/plugins/plugin_validation.h"

namespace orvo::qapp {
namespace fs = std::filesystem;
namespace {

QappError io(std::error_code ec) { return QappError::io_error(ec); }

// The version folder written beside its final name, then renamed into it.
QappResult<fs::path> write_version_folder(const fs::path& plugin_folder, const PluginManifest& m,
                                          const PlatformBinary& entry, const std::string& executable) {
    const fs::path staging = plugin_folder / (m.version + ".staging");
    const fs::path target = plugin_folder / m.version;
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected(io(ec));
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(io(ec));
    auto fail = [&](std::error_code e) -> QappResult<fs::path> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(io(e));
    };
    if (auto w = core::write_file_atomic(staging / entry.binary_name, executable, 0755); !w) return fail(w.error());
    if (auto w = core::write_file_atomic(staging / "plugin.json", write_plugin_manifest_json(m), 0644); !w)
        return fail(w.error());
    fs::remove_all(target, ec);
    if (ec) return fail(ec);
    fs::rename(staging, target, ec);
    if (ec) return fail(ec);
    return target / entry.binary_name;
}

}  // namespace

QappResult<std::vector<std::string>> install_plugin_dependencies(PluginStore& store, const PluginManifest& parent,
                                                                 const PluginFetch& fetch) {
    std::vector<std::string> installed;
    for (const auto& dep : parent.dependencies) {
        if (dep.optional) continue;
        if (find_plugin_version(store, dep.name, dep.version)) continue;
        plugin_log().info("installing plugin dependency",
                          {{"parent", parent.slug}, {"dep", dep.name}, {"version", dep.version}});
        auto exe = ensure_plugin_installed(store, dep.name, dep.version, fetch);
        if (!exe) {
            plugin_log().warn("failed to install plugin dependency",
                              {{"parent", parent.slug}, {"dep", dep.name}, {"error", exe.error().display()}});
            return std::unexpected(exe.error());
        }
        installed.push_back(dep.name);
    }
    return installed;
}

QappResult<fs::path> ensure_plugin_installed(PluginStore& store, std::string_view name, std::string_view requirement,
                                             const PluginFetch& fetch) {
    if (auto ok = validate_plugin_slug(name); !ok) return std::unexpected(ok.error());
    if (auto exe = find_plugin_version(store, name, requirement)) return *exe;
    auto lock = store.install_lock(std::string(name));
    std::lock_guard held(*lock);
    // Another install of the name may have finished while this one waited.
    if (auto exe = find_plugin_version(store, name, requirement)) return *exe;
    return download_plugin_binary(store, name, fetch);
}

QappResult<fs::path> download_plugin_binary(PluginStore& store, std::string_view name, const PluginFetch& fetch) {
    if (auto ok = validate_plugin_slug(name); !ok) return std::unexpected(ok.error());
    const std::string platform(current_platform_key());
    auto fetched = fetch(name, platform);
    if (!fetched) return std::unexpected(QappError::plugin_download_failed(fetched.error()));
    const PluginManifest& m = fetched->manifest;
    if (auto ok = validate_plugin_manifest(m); !ok) return std::unexpected(ok.error());
    auto it = m.platforms.find(platform);
    if (it == m.platforms.end())
        return std::unexpected(QappError::plugin_platform_unavailable(std::string(name), platform));
    if (auto ok = verify_plugin_binary(name, fetched->executable, it->second, store.signing_keys.get()); !ok)
        return std::unexpected(ok.error());
    plugin_log().debug("ED25519 signature verified", {{"plugin", name}});

    auto exe = write_version_folder(store.installed_dir / std::string(name), m, it->second, fetched->executable);
    if (!exe) return exe;
    store.cache_manifest(std::string(name) + ":" + m.version, m);
    plugin_log().info("installed plugin binary", {{"plugin", name},
                                                  {"version", m.version},
                                                  {"platform", platform},
                                                  {"path", *exe},
                                                  {"size", fetched->executable.size()}});
    return exe;
}

}  // namespace orvo::qapp
