/*
 * Wraps routers in stages that decide which requests get in and which headers their answers carry
 * out. front_door and front_door_refuses share one judgement of Host, Origin and Sec-Fetch-Site,
 * so they agree when built from the same arguments. The header stages note what they need from the
 * request, call `next`, then edit the answer on its way back, which means an outer stage can
 * replace what an inner one set. request_logging times whatever it encloses.
 */
#include "server/http/middleware_layers.h"

#include <chrono>

#include "core/log.h"
#include "core/time.h"
#include "server/http/request_log_text.h"

namespace orvo::server {

namespace {

const core::Logger& server_log() {
    static const core::Logger l("orvo_server");
    return l;
}

const core::Logger& trace_log() {
    static const core::Logger l("orvo_server::request_log");
    return l;
}

// Empty text is not a number here, so a Host with a bare trailing colon such as "localhost:" is
// refused.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool lower_equals(std::string_view a, std::string_view b) { return net::iequals(a, b); }

// Adds `names` to the answer's Vary header, after what an inner layer put there.
void add_vary(net::Headers& headers, std::string_view names) {
    // Setting the header replaces it, so the earlier value is read first and joined in front:
    // "accept" becomes "accept, origin, ...".
    auto before = headers.value_or("vary");
    headers.set("Vary", before.empty() ? std::string(names) : before + ", " + std::string(names));
}

// /api/v1/apps/<id>/ui/...: an app's interface file.
bool app_ui_path(std::string_view path) {
    constexpr std::string_view base = "/api/v1/apps/";
    if (!path.starts_with(base)) return false;
    auto rest = path.substr(base.size());
    auto slash = rest.find('/');
    // For "/api/v1/apps/a1/ui/x.js" the rest is "a1/ui/x.js", the slash is at 2 and the tail
    // starts with "/ui/". Requiring a slash position above 0 rules out an empty id.
    return slash != std::string_view::npos && slash > 0 && rest.substr(slash).starts_with("/ui/");
}

// This test steers several headers at once: whether X-Frame-Options is left out, which content
// policy a page gets, and who may frame it. Adding a prefix here changes all of them.
bool files_path(std::string_view path) { return path.starts_with("/files/") || path.starts_with("/api/v1/files/"); }

// Pages meant to be shown inside frames: the embeddable chat and served files.
bool embeddable_path(std::string_view path) { return path.starts_with("/chat-embed/") || files_path(path); }

}  // namespace

bool host_allowed(std::string_view host, std::string_view app_domain) {
    std::string_view name = host;
    // Bracketed IPv6 is handled first because the colon search below would cut inside the address.
    // "[::1]:8080" splits into the name "[::1]", brackets included, and the rest ":8080".
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        auto rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return false;
        return name == "[::1]" || (!app_domain.empty() && name == app_domain);
    }
    // An IPv6 address without brackets fails here: "::1" is cut at its first colon, leaving ":1",
    // which is not all digits.
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        if (!all_digits(host.substr(colon + 1))) return false;
    }
    if (name.ends_with('.')) name.remove_suffix(1);  // "localhost." is the same name
    // The emptiness test on app_domain matters: without it, an empty host name would equal an
    // unset domain and be let in.
    return lower_equals(name, "localhost") || name == "127.0.0.1" ||
           (!app_domain.empty() && lower_equals(name, app_domain));
}

namespace {

// Brings the configured address into the form a Host header uses, so "::1" becomes "[::1]". A
// wildcard names no particular host and becomes empty, which front_door_refusal takes as no extra
// host to accept.
std::string listener_host(std::string bind_host) {
    if (bind_host == "0.0.0.0" || bind_host == "::" || bind_host == "[::]") bind_host.clear();
    if (bind_host.find(':') != std::string::npos && !bind_host.starts_with('[')) bind_host = "[" + bind_host + "]";
    return bind_host;
}

// front_door turns `host` into a 421 and `origin` into a 403; `none` lets the request go on.
enum class Refusal { none, host, origin };

Refusal front_door_refusal(const OriginPolicy& policy, const std::string& bind_host, const net::Request& req) {
    // A remote request names the hub's host and the cloud's origin; the
    // remote policy has judged it.
    if (req.remote) return Refusal::none;
    auto hosts = req.headers.get_all("host");
    auto known = [&](std::string_view h) {
        // The bind address is passed in the place of the App domain, so it follows the same port
        // and bracket rules.
        return host_allowed(h, policy.app_domain) || (!bind_host.empty() && host_allowed(h, bind_host));
    };
    // More than one Host header is refused even when each names this machine. A request without
    // any goes on to the origin checks.
    if (hosts.size() > 1 || (hosts.size() == 1 && !known(hosts.front()))) return Refusal::host;
    const auto origin = req.headers.get("origin");
    if (!origin_may_reach(policy, origin, req.path)) return Refusal::origin;
    // Sec-Fetch-Site is consulted only when there is no Origin header; when there is one, the
    // policy's answer on it is final.
    if (!origin && !fetch_site_may_reach(req.headers.get("sec-fetch-site"), req.path)) return Refusal::origin;
    return Refusal::none;
}

}  // namespace

Stage front_door(OriginPolicy policy, std::string bind_host) {
    // The bind address is normalised once, when the stage is built, and the stage keeps its own
    // copy of the policy.
    return [policy = std::move(policy), bind_host = listener_host(std::move(bind_host))](net::Request& req,
                                                                                        const NextFn& next) {
        switch (front_door_refusal(policy, bind_host, req)) {
            case Refusal::host:
                server_log().warn("refused request for another host",
                                  {{"method", req.method}, {"uri", loggable_target(req.target)}});
                return error_json_response(421, "host not allowed");
            case Refusal::origin:
                server_log().warn("refused request from untrusted origin",
                                  {{"method", req.method}, {"uri", loggable_target(req.target)}});
                return error_json_response(403, "origin not allowed");
            case Refusal::none: break;
        }
        return next(req);
    };
}

std::function<bool(const net::Request&)> front_door_refuses(OriginPolicy policy, std::string bind_host) {
    return [policy = std::move(policy), bind_host = listener_host(std::move(bind_host))](const net::Request& req) {
        return front_door_refusal(policy, bind_host, req) != Refusal::none;
    };
}

Stage cors_layer(OriginPolicy policy) {
    return [policy = std::move(policy)](net::Request& req, const NextFn& next) {
        auto origin = req.headers.get("origin");
        bool allowed = origin && origin_may_reach(policy, origin, req.path);
        // The decision and the text are fixed before `next` runs, since inner stages receive the
        // request by mutable reference.
        std::string echoed = allowed ? std::string(*origin) : std::string();
        auto decorate = [&](net::Response& r) {
            // Browsers reject "*" on requests with credentials, so the exact origin is echoed.
            // Vary then tells caches that the answer depends on it.
            if (allowed) r.headers.set("Access-Control-Allow-Origin", echoed);
            r.headers.set("Access-Control-Allow-Credentials", "true");
            add_vary(r.headers, "origin, access-control-request-method, access-control-request-headers");
        };
        // OPTIONS never reaches the inner routes. An untrusted origin also gets a 200, but without
        // Access-Control-Allow-Origin, so the browser does not go on to the real request.
        if (req.method == "OPTIONS") {
            auto r = net::Response::empty(200);
            decorate(r);
            r.headers.set("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS,PATCH");
            if (auto asked = req.headers.get("access-control-request-headers")) {
                r.headers.set("Access-Control-Allow-Headers", *asked);
            }
            return r;
        }
        auto r = next(req);
        decorate(r);
        return r;
    };
}

net::Response security_headers(net::Request& req, const NextFn& next) {
    bool embeddable = embeddable_path(req.path);
    auto r = next(req);
    r.headers.set("Permissions-Policy",
                  "accelerometer=(), camera=(self), geolocation=(), gyroscope=(), magnetometer=(), "
                  "microphone=(self), payment=(), usb=()");
    r.headers.set("Strict-Transport-Security", "max-age=31536000; includeSubDomains; preload");
    r.headers.set("X-Content-Type-Options", "nosniff");
    // DENY blocks framing by every page, the server's own included, so it is left off the paths
    // meant for frames.
    if (!embeddable) r.headers.set("X-Frame-Options", "DENY");
    r.headers.set("X-XSS-Protection", "1; mode=block");
    r.headers.set("Referrer-Policy", "strict-origin-when-cross-origin");
    return r;
}

net::Response api_response_headers(net::Request& req, const NextFn& next, std::uint16_t port) {
    bool files = files_path(req.path);
    bool comm_file = req.path.starts_with("/api/v1/comm-files/") || req.path.starts_with("/comm-files/");
    bool app_file = app_ui_path(req.path);
    auto r = next(req);
    // A handler that lets the client keep its answer privately for a while
    // (a voice sample clip, a cloud file), or an app's interface file, keeps
    // that; every other answer is never stored.
    const bool kept = r.headers.value_or("cache-control").starts_with("private, max-age=") ||
                      ((comm_file || app_file) && r.status == 200 && r.headers.contains("cache-control"));
    // An app file answered with 404 loses its own cache-control unless that begins "private,
    // max-age=", so an error is not cached like the file.
    if (!kept) {
        r.headers.set("cache-control", "no-store, no-cache, must-revalidate, private");
        r.headers.set("pragma", "no-cache");
    }
    // An app's interface page loads its own scripts and styles: its files
    // keep the policy they were served with (a sandbox of their own).
    if (app_file) return r;
    const std::string type = r.headers.value_or("content-type");
    bool html = type.starts_with("text/html");
    // What a served file may run: a generated page or drawing renders with its
    // scripts, in an origin of its own.
    bool active = files && (html || type.starts_with("image/svg+xml") || type.starts_with("application/javascript"));
    std::string policy;
    // Tested before plain `html`, so a served HTML file gets the sandbox. Leaving
    // allow-same-origin out of the sandbox list is what gives it a separate origin. Each branch
    // ends in "; " because frame-ancestors is appended below.
    if (active) {
        policy = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline' blob: https:; "
                 "img-src 'self' data: blob:; sandbox allow-scripts allow-popups; ";
    } else if (html) {
        policy = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src 'self' data:; ";
    } else {
        policy = "default-src 'none'; ";
    }
    if (files) {
        const std::string p = std::to_string(port);
        policy += "frame-ancestors 'self' http://localhost:" + p + " http://127.0.0.1:" + p;
    } else {
        policy += "frame-ancestors 'none'";
    }
    r.headers.set("content-security-policy", policy);
    return r;
}

std::string status_code_text(int status) {
    std::string_view phrase;
    switch (status) {
        case 505: phrase = "HTTP Version Not Supported"; break;
        case 506: phrase = "Variant Also Negotiates"; break;
        case 507: phrase = "Insufficient Storage"; break;
        case 508: phrase = "Loop Detected"; break;
        case 510: phrase = "Not Extended"; break;
        case 511: phrase = "Network Authentication Required"; break;
        default: phrase = net::status_reason(status); break;
    }
    // "Unknown" from net::status_reason is taken to mean that the code has no phrase.
    if (phrase == "Unknown") phrase = "<unknown status code>";
    return "Status code: " + std::to_string(status) + " " + std::string(phrase);
}

// Follows one of two paths: with debug logging off, a request that does not end in a 5xx logs
// nothing and skips the work of making its target loggable. Method and target are copied first
// because inner stages may alter the request.
net::Response request_logging(net::Request& req, const NextFn& next) {
    auto start = core::mono_now();
    const std::string method = req.method;
    if (!trace_log().enabled(core::LogLevel::Debug)) {
        // Only a failure is logged: its target is made loggable then.
        const std::string target = req.target;
        auto r = next(req);
        if (r.status >= 500 && r.status <= 599) {
            auto latency = core::elapsed_ms(start);
            server_log().error("request failed", {{"method", method},
                                                  {"uri", loggable_target(target)},
                                                  {"error", status_code_text(r.status)},
                                                  {"latency_ms", static_cast<std::uint64_t>(latency)}});
        }
        return r;
    }
    const std::string uri = loggable_target(req.target);
    trace_log().debug("started processing request", {{"method", method}, {"uri", uri}});
    auto r = next(req);
    auto latency = core::elapsed_ms(start);
    std::string latency_text = std::to_string(latency) + " ms";
    auto content_type = r.headers.value_or("content-type");
    // gRPC reports its outcome in grpc-status rather than in the HTTP status, so that code is
    // logged instead; without the header the line carries no status.
    if (content_type.starts_with("application/grpc")) {
        if (auto grpc = r.headers.get("grpc-status")) {
            int code = 0;
            std::string text(*grpc);
            // At most nine digits get through, and 999999999 fits an int, so std::stoi cannot
            // throw.
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10) {
                code = std::stoi(text);
            }
            trace_log().debug("finished processing request",
                              {{"method", method}, {"uri", uri}, {"latency", latency_text}, {"status", code}});
        } else {
            trace_log().debug("finished processing request", {{"method", method}, {"uri", uri}, {"latency", latency_text}});
        }
    } else {
        trace_log().debug("finished processing request",
                          {{"method", method}, {"uri", uri}, {"latency", latency_text}, {"status", r.status}});
    }
    // Judged by the HTTP status for gRPC answers too, whatever grpc-status says.
    if (r.status >= 500 && r.status <= 599) {
        server_log().error("request failed", {{"method", method},
                                              {"uri", uri},
                                              {"error", status_code_text(r.status)},
                                              {"latency_ms", static_cast<std::uint64_t>(latency)}});
    }
    return r;
}

}  // namespace orvo::server
