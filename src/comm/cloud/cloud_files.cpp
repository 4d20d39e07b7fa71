#include "comm/cloud/cloud_files.h"

#include <chrono>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/cloud_path.h"
#include "core/log.h"
#include "net/http_client.h"

namespace orvo::comm {

namespace {

const core::Logger& api_log() {
    static const core::Logger log("orvo_comm::api");
    return log;
}

const net::HttpClient& upload_http_client() {
    static const net::HttpClient client([] {
        net::HttpClient::Options options;
        options.connect_timeout = std::chrono::seconds(10);
        options.timeout = std::chrono::seconds(120);
        options.max_redirects = 10;
        options.user_agent.clear();
        return options;
    }());
    return client;
}

bool token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}

// "type/subtype", each a non-empty token.
bool valid_mime_type(std::string_view m) {
    const auto slash = m.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == m.size()) return false;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i != slash && !token_char(m[i])) return false;
    }
    return true;
}

// The request of `client`'s base and token, or why the token may not go
// there (the reason alone, for each call to lead with its own words).
std::expected<net::HttpRequest, std::string> authorised(const CloudClient& client, std::string method,
                                                        const std::string& path) {
    net::HttpRequest req;
    req.method = std::move(method);
    req.url = client.api_base_url() + path;
    req.refuse_https_downgrade = true;
    if (auto refusal = cloud_token_refusal_reason(req.url)) return std::unexpected(std::move(*refusal));
    req.headers.set("authorization", "Bearer " + client.token());
    api_log().debug("orvoai api", {{"method", req.method}, {"url", url_for_log(req.url)}});
    return req;
}

}  // namespace

std::expected<Attachment, std::string> upload_file(const CloudClient& client, std::string data,
                                                   std::string_view filename, std::string_view mime_type) {
    if (!valid_mime_type(mime_type)) return std::unexpected("invalid mime type: " + std::string(mime_type));
    auto req = authorised(client, "POST", api_path({"files", "upload"}));
    if (!req) return std::unexpected("upload failed: " + req.error());
    req->multipart.push_back({"file", std::move(data), std::string(filename), std::string(mime_type)});
    auto resp = upload_http_client().send(*req);
    if (!resp) return std::unexpected("upload failed: " + resp.error().message);
    if (!resp->ok()) return std::unexpected("upload returned " + cloud_status_text(resp->status) + ": " + resp->body);
    auto attachment = core::read_json<Attachment>(resp->body);
    if (!attachment) return std::unexpected("decode upload response: " + cloud_decode_detail(attachment.error()));
    return std::move(*attachment);
}

std::string fetch_too_large_text(std::size_t max_bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    return "read body: file larger than " +
           (max_bytes % mib == 0 ? std::to_string(max_bytes / mib) + " MiB" : std::to_string(max_bytes) + " bytes");
}

std::expected<std::string, FileFetchError> fetch_file(const CloudClient& client, std::string_view file_id,
                                                      std::size_t max_bytes) {
    using Kind = FileFetchError::Kind;
    auto req = authorised(client, "GET", api_path({"files", file_id}));
    if (!req) return std::unexpected(FileFetchError{Kind::Request, "fetch failed: " + req.error()});
    req->max_body_bytes = max_bytes + 1;
    auto resp = client.http().send(*req);
    if (!resp) return std::unexpected(FileFetchError{Kind::Request, "fetch failed: " + resp.error().message});
    if (!resp->ok())
        return std::unexpected(
            FileFetchError{Kind::Status, "OrvoAI returned " + cloud_status_text(resp->status) + ": " + resp->body});
    if (resp->body_truncated || resp->body.size() > max_bytes)
        return std::unexpected(FileFetchError{Kind::TooLarge, fetch_too_large_text(max_bytes)});
    return std::move(resp->body);
}

}  // namespace orvo::comm
