/*
 * Sends GET requests and walks redirects itself, so that each URL is checked before it is
 * contacted. follow owns the loop, the time budget and the redirect limit, and takes the actual
 * sending as a callable: one keeps the body as text, the other hands chunks to the caller. Both
 * fetch functions then judge the final status.
 */
#include "updater/release_fetch.h"

#include <chrono>
#include <optional>

#include "net/url.h"

namespace orvo::updater {

namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string status_text(std::string_view prefix, int status) {
    std::string s = std::string(prefix) + std::to_string(status);
    if (auto reason = net::standard_reason(status)) s += " " + std::string(*reason);
    return s;
}

// One hop after another until an answer that is not a redirect; `send` does
// one request and gives its answer (the body of a 2xx already consumed when
// streamed).
template <typename Send>
std::expected<net::HttpResponse, UpdateError> follow(const net::HttpClient::Options& options, std::string url,
                                                     Send&& send) {
    // Taken once for the whole chain: with a 5 s timeout and 3 s spent on earlier hops, the next
    // request gets 2 s.
    const auto started = std::chrono::steady_clock::now();
    for (int hop = 0;; ++hop) {
        // Inside the loop, so it covers the first URL as well as each redirect target.
        if (!release_url_allowed(url))
            return std::unexpected(UpdateError::message("refused a release URL that is not https: " + url));
        auto req = net::HttpRequest::get(url);
        // Redirects followed by the client would bypass the check above.
        req.follow_redirects = false;
        if (options.timeout.count() > 0) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // The remainder can be zero or negative once the budget is spent: 5000 - 5200 ms
            // becomes 1 ms.
            req.timeout = std::max(std::chrono::milliseconds(1), options.timeout - spent);
        }
        auto r = send(req);
        if (!r) return std::unexpected(UpdateError::http(r.error().message));
        if (!is_redirect(r->status)) return std::move(*r);
        auto location = r->headers.get("location");
        // Without a Location there is nowhere to go, so the redirect itself is the final answer.
        if (!location) return std::move(*r);
        // hop starts at 0, so redirects at hops 0 to 9 are followed and an eleventh, at hop 10,
        // fails.
        if (hop >= kMaxRedirects)
            return std::unexpected(UpdateError::http("too many redirects: more than " + std::to_string(kMaxRedirects)));
        // Location may be relative, so it is resolved against the URL just asked.
        auto next = net::resolve_url_reference(url, *location);
        if (!next) return std::unexpected(UpdateError::http("invalid redirect: " + next.error()));
        url = std::move(*next);
    }
}

}  // namespace

bool release_url_allowed(std::string_view url) {
    auto parts = net::parse_url(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    if (parts->scheme != "http") return false;
    const auto& h = parts->host;
    return h == "localhost" || h == "::1" || h.starts_with("127.");
}

std::expected<std::string, UpdateError> fetch_release_text(const net::HttpClient::Options& options, std::string url,
                                                           std::string_view status_prefix, std::size_t max_bytes) {
    net::HttpClient client(options);
    auto r = follow(options, std::move(url), [&](net::HttpRequest& req) {
        // One byte above the limit lets the size test below tell a body of exactly max_bytes from
        // a longer one.
        req.max_body_bytes = max_bytes + 1;
        return client.send(req);
    });
    if (!r) return std::unexpected(r.error());
    if (!r->ok()) return std::unexpected(UpdateError::message(status_text(status_prefix, r->status)));
    if (r->body_truncated || r->body.size() > max_bytes)
        return std::unexpected(UpdateError::http("response body larger than " + std::to_string(max_bytes) + " bytes"));
    return std::move(r->body);
}

std::expected<void, UpdateError> fetch_release_stream(const net::HttpClient::Options& options, std::string url,
                                                      std::string_view status_prefix, const ReleaseStream& stream) {
    net::HttpClient client(options);
    bool stopped = false;
    auto r = follow(options, std::move(url), [&](net::HttpRequest& req) {
        net::HeadCallback head = [&](const net::HttpResponse& h) {
            std::uint64_t total = 0;
            // strtoull gives 0 for text without digits, which means the same as no announced
            // length.
            if (auto len = h.headers.get("content-length")) total = std::strtoull(std::string(*len).c_str(), nullptr, 10);
            if (stream.on_length) stream.on_length(total);
        };
        return client.stream_chunks(req, [&](std::string_view chunk) {
            // Called without a test, so on_chunk must be set; on_length may be empty.
            if (stream.on_chunk(chunk)) return true;
            // Marks a transfer the caller ended, which must not pass for a complete one after the
            // status check.
            stopped = true;
            return false;
        }, head);
    });
    if (!r) return std::unexpected(r.error());
    if (!r->ok()) return std::unexpected(UpdateError::message(status_text(status_prefix, r->status)));
    if (stopped) return std::unexpected(UpdateError::io("download stopped"));
    return {};
}

}  // namespace orvo::updater
