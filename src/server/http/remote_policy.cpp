/*
 * Decides what a request from the tunnel may reach and enforces it. remote_access turns method,
 * path and socket flag into a verdict; remote_request_policy acts on it, then checks the origin,
 * and runs auth_middleware last, for token routes only. A SocketAuth verdict passes that stage
 * without a token check, so the socket's callbacks depend on require_socket_auth, which holds them
 * back until the first frame proves a token.
 */
#include "server/http/remote_policy.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "comm/tunnel/tunnel_request.h"
#include "comm/tunnel/tunnel_stream.h"
#include "core/log.h"
#include "net/url.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::remote");
    return l;
}

// `path` is `base` or lies below it.
bool at_or_below(std::string_view path, std::string_view base) {
    // The "/" test keeps "/api/v1/chatsx" from counting as below "/api/v1/chats".
    return path == base || (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/');
}

bool reading(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The first segments the server routes itself; every other GET lands on the
// interface's files.
bool server_route_root(std::string_view path) {
    // For "/api/v1/x" the next slash is at 4, so 3 characters give "api". The path must not be
    // empty: substr(1) would throw.
    std::string_view first = path.substr(1, path.find('/', 1) == std::string_view::npos ? std::string_view::npos
                                                                                        : path.find('/', 1) - 1);
    // A first segment missing from this list is treated as an interface file, and its GET is open
    // without a token, so a new server root belongs here.
    static constexpr std::string_view roots[] = {"api", "ws", "agent", "apps", "sdk", "auth", "server.json", "health"};
    for (auto r : roots)
        if (first == r) return true;
    return first.starts_with('.');
}

}  // namespace

RemoteAccess remote_access(std::string_view method, std::string_view path, bool websocket) {
    using A = RemoteAccess;
    if (path == "/health") return reading(method) ? A::Open : A::Refused;
    if (path == "/ws") return websocket && method == "GET" ? A::SocketAuth : A::Refused;
    // Ends every other socket opening before the rules below, which look only at method and path.
    if (websocket) return A::Refused;
    if (method == "POST" && (path == "/api/v1/auth/login" || path == "/api/v1/auth/refresh")) return A::Open;
    if (at_or_below(path, "/api/v1/chats") || at_or_below(path, "/api/v1/notifications")) return A::Token;
    if (reading(method)) {
        if (path == "/api/v1/agents" || path == "/api/v1/runs/active" || path == "/api/v1/user/me") return A::Token;
        if (path.starts_with("/api/v1/agents/")) {
            auto id = path.substr(std::string_view("/api/v1/agents/").size());
            // Exactly one segment: "/api/v1/agents/a1" needs a token, "/api/v1/agents/a1/x" is
            // refused.
            return !id.empty() && id.find('/') == std::string_view::npos ? A::Token : A::Refused;
        }
        if (!server_route_root(path)) return A::Open;
    }
    return A::Refused;
}

std::string cloud_web_origin(std::string_view api_url) {
    auto parts = net::parse_url(api_url);
    if (!parts || parts->host.empty()) return {};
    std::string host = parts->host;
    if (host.starts_with("api.")) host.erase(0, 4);
    // A host with a colon is an IPv6 address, which an origin writes in brackets.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string out = parts->scheme + "://" + host;
    if (!parts->port.empty()) out += ":" + parts->port;
    return out;
}

Stage remote_request_policy(RemotePolicy policy) {
    return [policy = std::move(policy)](net::Request& req, const NextFn& next) -> net::Response {
        if (!req.remote) return next(req);
        auto path = comm::normalise_request_path(req.path);
        bool websocket = req.headers.get("upgrade").has_value() && req.method == "GET";
        // A path that cannot be normalised has no verdict of its own and is refused.
        auto access = path ? remote_access(req.method, *path, websocket) : RemoteAccess::Refused;
        if (access == RemoteAccess::Refused) {
            log().debug("refused remote request", {{"method", req.method}, {"path", req.path}});
            auto r = net::Response::text(403, std::string(comm::kTunnelRefusedBody), "text/plain");
            r.headers.set("Connection", "close");
            return r;
        }
        // With no web_origin configured, any Origin header is refused; a request without one goes
        // on to the token rule.
        if (auto origin = req.headers.get("origin"); origin && (policy.web_origin.empty() || *origin != policy.web_origin)) {
            log().warn("refused remote request from another origin", {{"method", req.method}, {"path", req.path}});
            return error_json_response(403, "origin not allowed");
        }
        if (access != RemoteAccess::Token) return next(req);
        // Must come before auth_middleware, which takes the secret from this extension.
        req.set_extension(std::string(kJwtSecretExtension), JwtSecret{policy.secret});
        return auth_middleware(policy.validate, req, next);
    };
}

net::WsCallbacks require_socket_auth(net::WsCallbacks inner, TokenValidator validate, std::string secret) {
    struct Gate {
        net::WsCallbacks inner;
        TokenValidator validate;
        std::string secret;
        std::atomic<bool> open{false};
    };
    // The message and close callbacks share this gate, which lives as long as either of them.
    auto gate = std::make_shared<Gate>();
    gate->inner = std::move(inner);
    gate->validate = std::move(validate);
    gate->secret = std::move(secret);
    net::WsCallbacks out;
    // The inner open is put off until the token is accepted.
    out.on_open = [](const net::WsSessionPtr&) {};
    out.on_message = [gate](const net::WsSessionPtr& session, net::WsMessage msg) {
        if (gate->open.load()) {
            if (gate->inner.on_message) gate->inner.on_message(session, std::move(msg));
            return;
        }
        bool ok = false;
        if (!msg.binary) {
            // Parsing without exceptions turns malformed text into a discarded value, which is no
            // object and so ends in the 4401 close.
            auto frame = nlohmann::json::parse(msg.data, nullptr, false);
            if (frame.is_object() && frame.value("type", nlohmann::json()) == "auth" && frame.contains("data") &&
                frame["data"].is_object() && frame["data"].contains("token") && frame["data"]["token"].is_string() &&
                gate->validate && !gate->secret.empty()) {
                auto claims = gate->validate(frame["data"]["token"].get<std::string>(), gate->secret);
                ok = claims && !claims->user_id.empty();
            }
        }
        if (!ok) {
            session->close(4401, "unauthorized");
            return;
        }
        // Opened before the inner callbacks run, so that a close from here on reaches them. The
        // auth frame itself is then handed on as their first message.
        gate->open.store(true);
        if (gate->inner.on_open) gate->inner.on_open(session);
        if (gate->inner.on_message) gate->inner.on_message(session, std::move(msg));
    };
    out.on_close = [gate](const net::WsSessionPtr& session, const net::WsCloseInfo& info) {
        // A session that never passed the gate was never announced to the inner side, so its close
        // is dropped.
        if (gate->open.load() && gate->inner.on_close) gate->inner.on_close(session, info);
    };
    return out;
}

}  // namespace orvo::server
