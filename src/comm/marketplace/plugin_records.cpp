#include "comm/marketplace/plugin_records.h"

#include "comm/cloud/cloud_path.h"
#include "comm/marketplace/package_download.h"

namespace orvo::comm {

std::expected<qapp::PluginManifest, std::string> get_plugin_record(const CloudClient& client, std::string_view slug,
                                                                   std::string_view platform) {
    const std::string path = api_path({"plugins", slug}) + "?platform=" + encode_path_segment(platform);
    auto body = cloud_request(client, "GET", path);
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = qapp::read_plugin_manifest(*body);
    if (!record) return std::unexpected(decode_failure(record.error().text()));
    return std::move(*record);
}

CloudResult download_package_bytes(const CloudClient& client, std::string_view url, std::size_t max_bytes) {
    DownloadLimits limits;
    limits.max_bytes = max_bytes;
    auto archive = download_package_archive(client, url, limits);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return archive->read_all();
}

std::expected<qapp::FetchedPlugin, std::string> fetch_plugin_from_cloud(const CloudClient& client,
                                                                        std::string_view name,
                                                                        std::string_view platform) {
    auto record = get_plugin_record(client, name, platform);
    if (!record) return std::unexpected(std::move(record.error()));
    auto it = record->platforms.find(std::string(platform));
    if (it == record->platforms.end())
        return std::unexpected("dep " + std::string(name) + " has no binary for " + std::string(platform));
    const std::size_t limit =
        it->second.size > 0 && it->second.size < kMaxDownloadBytes ? it->second.size : kMaxDownloadBytes;
    auto bytes = download_package_bytes(client, it->second.download_url, limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return qapp::FetchedPlugin{std::move(*record), std::move(*bytes)};
}

}  // namespace orvo::comm
