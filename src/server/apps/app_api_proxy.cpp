/*
 * Carries out an app's described HTTP request and follows redirects itself, so that each hop
 * passes the same checks as the first. A URL goes through checked_target, then the permission for
 * its host, then address resolution and classification, and only then to the client. The one
 * request object is reused and altered from hop to hop, and the last redirect answer is kept in
 * case the next hop is refused. A single clock covers the whole chain.
 */
#include "server/apps/app_api_proxy.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "net/url.h"
#include "server/apps/app_api_proxy_address.h"
#include "server/apps/app_gate.h"
#include "server/apps/app_registry.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{10'000};
constexpr std::chrono::milliseconds kTotalTimeout{120'000};
constexpr std::size_t kMaxBody = 16u * 1024 * 1024;
constexpr int kMaxRedirects = 10;

net::Response plain(int status, std::string text) {
    return net::Response::text(status, std::move(text), "text/plain; charset=utf-8");
}
net::Response proxy_error(std::string_view what) { return plain(502, "proxy error: " + std::string(what)); }

// Tab and printable ASCII only; a header value with other bytes is left out of the answer, which
// keeps stray non-UTF-8 bytes out of the JSON.
bool visible(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// One URL as checked: the parser's parts and the host of its permission.
struct Target {
    net::UrlParts parts;
    std::string host;  // lower case; an IPv6 literal in brackets
    std::uint16_t port = 0;
};

// Texts where the URL Standard and the client's parser may see different
// hosts are refused rather than guessed at.
std::optional<Target> checked_target(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (static_cast<unsigned char>(text.front()) <= 0x20 || static_cast<unsigned char>(text.back()) <= 0x20) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c == '\\' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
    }
    auto parts = net::parse_url(text);
    if (!parts || parts->host.empty()) return std::nullopt;
    // Escaped or non-ASCII hosts would need decoding before they could be compared with a grant;
    // an international name has to come in its ASCII "xn--" form.
    for (unsigned char c : parts->host) {
        if (c == '%' || c >= 0x80) return std::nullopt;
    }
    Target t;
    t.host = core::ascii_lowercase(parts->host);
    if (parts->host_is_ip && t.host.find(':') != std::string::npos) t.host = "[" + t.host + "]";
    unsigned port = 0;
    for (char c : parts->effective_port) {
        // Testing the range before each further digit keeps the number from overflowing: "655360"
        // stops once 65536 has been read. A value that passes the limit with its last digit, such
        // as "65536", is caught after the loop.
        if (c < '0' || c > '9' || port > 65535) return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(port);
    // Moved last, because the host and port above are read from these parts.
    t.parts = std::move(*parts);
    return t;
}

// The addresses the target's host stands for, or the failure text.
std::expected<std::vector<std::string>, std::string> addresses_of(const Target& t) {
    if (t.parts.host_is_ip) return std::vector<std::string>{t.parts.host};
    return net::resolve_host_addresses(t.parts.host, t.parts.effective_port);
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

json answer_json(const net::HttpResponse& r) {
    wire::answers::AppHttpProxyAnswer out{.body = core::to_utf8_lossy(r.body), .status = r.status};
    for (const auto& [name, value] : r.headers) {
        // Names are lower-cased, so "ETag" and "etag" share one key and the later value stays.
        if (visible(value)) out.headers[core::ascii_lowercase(name)] = value;
    }
    return json(out);
}

}  // namespace

net::Response send_proxy_request(const AppRuntime& app, std::string_view agent_id, ProxyAsk ask,
                                 const ProxyLimits& limits) {
    auto target = checked_target(ask.url);
    if (!target) return plain(400, "invalid URL");
    const std::string first_permission = "network:" + target->host;
    // Checked before the request is built and before any name lookup, so a host without a grant
    // causes no DNS traffic.
    if (!app_has_permission(app, first_permission)) return permission_refusal(first_permission);

    net::HttpRequest req;
    req.method = ask.method;
    bool has_accept = false;
    for (const auto& [name, value] : ask.headers) {
        req.headers.add(name, value);
        has_accept = has_accept || core::ascii_lowercase(name) == "accept";
    }
    req.headers.add("X-Orvo-App", agent_id);
    if (!has_accept) req.headers.add("Accept", "*/*");
    req.headers.set("Expect", "");
    if (ask.body) req.body = std::move(*ask.body);
    // The client must not follow redirects on its own, or a hop would skip the checks in the loop
    // below.
    req.follow_redirects = false;
    req.connect_timeout = kConnectTimeout;
    // One byte above the limit lets the size test tell a body of exactly 16777216 bytes, which is
    // accepted, from a longer one.
    req.max_body_bytes = kMaxBody + 1;

    net::HttpClient::Options options;
    options.connect_timeout = kConnectTimeout;
    options.follow_redirects = false;
    // With a proxy from the environment the connection would go to that proxy, and the address
    // checks would no longer describe the real peer.
    options.use_env_proxy = false;
    net::HttpClient client(options);

    const auto started = Clock::now();
    std::optional<net::HttpResponse> last;  // the redirect answer that led here
    for (int hop = 0;; ++hop) {
        const std::string permission = "network:" + target->host;
        auto refused = [&]() -> net::Response {
            // After a redirect the app gets the answer that pointed here; on the first hop there
            // is none, so it gets the 403.
            if (last) return json_response(answer_json(*last));
            return permission_refusal(permission);
        };
        if (hop > 0 && !app_has_permission(app, permission)) return refused();
        auto addresses = addresses_of(*target);
        if (!addresses) return proxy_error(addresses.error());
        const HostKind kind =
            classify_addresses(*addresses, target->port, limits.server_port, limits.loopback_reachable);
        if (!app_may_reach_host(app, target->host, kind)) return refused();
        // The ask's own faults count only once the app may reach the host.
        if (hop == 0 && ask.refusal) return plain(ask.refusal->status, ask.refusal->text);
        if (target->parts.scheme != "http" && target->parts.scheme != "https") {
            return proxy_error("unsupported protocol " + target->parts.scheme);
        }

        req.url = target->parts.url;
        // A literal address needs no pinning, as the URL already names it; for a name, the client
        // is held to the addresses just classified.
        req.pinned_addresses = target->parts.host_is_ip ? std::vector<std::string>{} : *addresses;
        // What the client connects to is judged once more, address by address.
        req.address_filter = [&app, host = target->host, port = target->port, server_port = limits.server_port,
                              loopback = limits.loopback_reachable](std::string_view ip) {
            return app_may_reach_host(app, host, classify_addresses({std::string(ip)}, port, server_port, loopback));
        };
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (spent >= kTotalTimeout) return proxy_error("timeout");
        // Each hop gets only what is left: after 45 s of earlier hops, 75 s remain.
        req.timeout = kTotalTimeout - spent;

        auto r = client.send(req);
        if (!r) return proxy_error(r.error().message);
        if (r->body_truncated || r->body.size() > kMaxBody) return proxy_error("response too large");
        auto location = r->headers.get("location");
        if (!is_redirect(r->status) || !location) return json_response(answer_json(*r));
        // Hop 0 is the original request, so ten redirects may be followed; an eleventh redirect
        // answer fails here.
        if (hop >= kMaxRedirects) return proxy_error("too many redirects");

        // A relative Location is resolved against the URL of the current hop, not the first one.
        auto next_url = net::resolve_url_reference(target->parts.url, *location);
        if (!next_url) return json_response(answer_json(*r));
        auto next = checked_target(*next_url);
        if (!next) return json_response(answer_json(*r));
        // The request is shared by all hops, so headers dropped here stay dropped even if a later
        // redirect returns to the first host.
        if (next->host != target->host) {
            for (std::string_view n : {"Authorization", "Cookie", "Proxy-Authorization"}) req.headers.remove(n);
        }
        // 303 turns the request into a GET, 301 and 302 do so only for POST, and 307 and 308
        // repeat method and body. Content-Type goes with the body it described.
        if (r->status == 303 || ((r->status == 301 || r->status == 302) && req.method == "POST")) {
            req.method = "GET";
            req.body.clear();
            req.headers.remove("Content-Type");
        }
        last = std::move(*r);
        // Replaced only now, since the steps above still need the current hop's URL and host.
        target = std::move(next);
    }
}

}  // namespace orvo::server::apps
