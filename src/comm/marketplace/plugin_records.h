#pragma once
// The cloud's side of plugin downloads: a plugin's record for one platform
// (its manifest, whose platforms entry says where the executable is) and
// the download of a package or executable.
//
//   auto plugin = comm::fetch_plugin_from_cloud(client, "jq-tool", qapp::current_platform_key());
//   if (!plugin) return fail(plugin.error());
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "comm/cloud/cloud_client.h"
#include "qapp/plugins/plugin_dependency_install.h"
#include "qapp/plugins/plugin_manifest.h"

namespace orvo::comm {

// Downloads larger than this are refused whatever a record says.
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{512} << 20;

// GET /api/v1/plugins/{slug}?platform={platform} with the client's token,
// read as a plugin manifest; cloud_request's texts, or "decode response: ..."
// for a body that is not one.
std::expected<qapp::PluginManifest, std::string> get_plugin_record(const CloudClient& client, std::string_view slug,
                                                                   std::string_view platform);

// The bytes at `url`, through download_package_archive (package_download.h)
// with `max_bytes` as its cap, read into memory.
CloudResult download_package_bytes(const CloudClient& client, std::string_view url,
                                   std::size_t max_bytes = kMaxDownloadBytes);

// The record of `name` and its executable for `platform` (at most the
// record's size when it gives one): "dep {} has no binary for {}" when the
// record has no entry for the platform.
std::expected<qapp::FetchedPlugin, std::string> fetch_plugin_from_cloud(const CloudClient& client,
                                                                        std::string_view name,
                                                                        std::string_view platform);

}  // namespace orvo::comm
