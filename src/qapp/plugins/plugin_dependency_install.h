#pragma once
// The plugins a plugin's manifest needs, made present: each required
// dependency missing from both plugin folders is fetched as one executable
// for this platform, checked against its manifest's digest and signature,
// and written into <installed>/<name>/<version>/ with its plugin.json.
//
//   auto fetch = [&](std::string_view name, std::string_view platform) {
//       return comm::fetch_plugin_from_cloud(client, name, platform);
//   };
//   auto installed = qapp::install_plugin_dependencies(*store, manifest, fetch);
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/plugins/plugin_manifest.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

// A plugin as the cloud hands it out: its manifest and the bytes of its
// executable for one platform.
struct FetchedPlugin {
    PluginManifest manifest;
    std::string executable;
};
// (name, platform key) -> the plugin, or the reason it could not be had.
using PluginFetch = std::function<std::expected<FetchedPlugin, std::string>(std::string_view, std::string_view)>;

// The names installed by this call, in manifest order. Optional and present
// dependencies are skipped; the first failure ends the call with its error
// (those installed before it stay).
QappResult<std::vector<std::string>> install_plugin_dependencies(PluginStore& store, const PluginManifest& parent,
                                                                 const PluginFetch& fetch);

// The executable of `name` meeting `requirement`, downloaded when missing.
// Installs of one name run one at a time; one that waited finds the
// plugin present when the other installed a matching version.
QappResult<std::filesystem::path> ensure_plugin_installed(PluginStore& store, std::string_view name,
                                                          std::string_view requirement, const PluginFetch& fetch);

// Fetches, checks and writes one version of `name` (whatever version the
// fetch gives); nothing is written before the checks pass, and the version
// folder appears whole or not at all.
QappResult<std::filesystem::path> download_plugin_binary(PluginStore& store, std::string_view name,
                                                         const PluginFetch& fetch);

}  // namespace orvo::qapp
