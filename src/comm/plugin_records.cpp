#include "comm/plugin_records.h"

#include <chrono>
#include <thread>

#include "core/log.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace orvo::comm {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_comm::api");
    return logger;
}

// Bodies quoted in an error are cut here.
constexpr std::size_t kQuoted = 512;

std::expected<std::string, std::pair<int, std::string>> download_once(const CloudClient& client,
                                                                      const std::string& url, bool with_token,
                                                                      std::size_t max_bytes) {
    net::HttpRequest req = net::HttpRequest::get(url);
    if (with_token) req.headers.set("authorization", "Bearer " + client.token());
    req.max_body_bytes = max_bytes + 1;
    auto resp = client.http().send(req);
    if (!resp) return std::unexpected(std::pair{0, "request failed: " + resp.error().message});
    if (!resp->ok())
        return std::unexpected(std::pair{resp->status, "download returned " + std::to_string(resp->status) + ": " +
                                                           resp->body.substr(0, kQuoted)});
    if (resp->body_truncated || resp->body.size() > max_bytes)
        return std::unexpected(std::pair{-1, "download exceeds " + std::to_string(max_bytes) + " bytes"});
    return std::move(resp->body);
}

}  // namespace

std::expected<qapp::PluginManifest, std::string> get_plugin_record(const CloudClient& client, std::string_view slug,
                                                                   std::string_view platform) {
    const std::string path = "/api/v1/plugins/" + net::percent_encode(slug) + "?platform=" + net::percent_encode(platform);
    auto body = cloud_request(client, "GET", path);
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = qapp::read_plugin_manifest(*body);
    if (!record) return std::unexpected(decode_failure(record.error().text()));
    return std::move(*record);
}

CloudResult download_package_archive(const CloudClient& client, std::string_view url, std::size_t max_bytes) {
    const bool absolute = url.starts_with("http://") || url.starts_with("https://");
    const std::string full = absolute ? std::string(url) : client.api_base_url() + std::string(url);
    const bool to_base = !absolute || full.starts_with(client.api_base_url() + "/");
    if (to_base) {
        if (auto refusal = cloud_token_refusal(full)) return std::unexpected(std::move(*refusal));
    }
    log().debug("package download", {{"url", full}});
    constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    std::string last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kWaits[attempt - 1]);
        auto bytes = download_once(client, full, to_base, max_bytes);
        if (bytes) return std::move(*bytes);
        const int status = bytes.error().first;
        last = std::move(bytes.error().second);
        // A refusal or an over-long body is the same the next time.
        if ((status >= 400 && status < 500) || status < 0) break;
    }
    return std::unexpected(std::move(last));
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
    auto bytes = download_package_archive(client, it->second.download_url, limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return qapp::FetchedPlugin{std::move(*record), std::move(*bytes)};
}

}  // namespace orvo::comm
