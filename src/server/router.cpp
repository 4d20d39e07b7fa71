// The top-level router: the API under /api/v1, the routes beside it, the
// socket admissions and the web-interface fallback, inside the server-wide
// layers (outermost first): request logging, the Host/Origin front door,
// the cross-origin policy and the security headers.
#include "server/router.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "browser/extension_socket.h"
#include "browser/native_frame.h"
#include "config/data_dir.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "server/a2ui/a2ui_actions.h"
#include "server/api_handlers.h"
#include "server/app_state.h"
#include "server/apps/app_api_sdk_script.h"
#include "server/apps/app_api_ui_files.h"
#include "server/apps/app_socket.h"
#include "server/chat/chat_run.h"
#include "server/cloud_account/cloud_account_handlers.h"
#include "server/http/assets.h"
#include "server/http/compression.h"
#include "server/http/handler_glue.h"
#include "server/http/middleware_layers.h"
#include "server/http/middleware_token.h"
#include "server/http/page_query.h"
#include "server/http/remote_policy.h"
#include "server/mcp_server/mcp_endpoint.h"
#include "server/mcp_server/mcp_guard.h"
#include "server/router_parts.h"
#include "server/runs/run_registry.h"
#include "server/socket/agent_events_socket.h"
#include "server/socket/client_socket.h"
#include "server/socket/socket_bundle.h"
#include "server/state_parts.h"
#include "server/voice/voice_socket.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

const core::Logger& ws_log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}
const core::Logger& voice_log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

using StatePtr = std::shared_ptr<const AppState>;
using PartsPtr = std::shared_ptr<const RouterParts>;

// Fits a Stage to the router's middleware signature. The inner lambda holds `next` by reference,
// so a stage must call it before returning and may not keep it for later.
net::Middleware as_middleware(Stage stage) {
    return [stage = std::move(stage)](net::Request& req, const net::Next& next) {
        return stage(req, [&next](net::Request& r) { return next(r); });
    };
}

// Tab and the bytes 0x20 to 0x7e pass, and so does an empty string. Reading bytes as unsigned char
// puts 0x80 to 0xff above 0x7e whatever the sign of plain char.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// Whether a comma-separated header value holds `token` (letter case ignored).
bool has_token(std::optional<std::string_view> value, std::string_view token) {
    if (!value) return false;
    std::string_view v = *value;
    // Each pass compares one whole item. For "keep-alive, Upgrade" the first item fails, the comma
    // at index 10 makes the cut 11 characters long, and " Upgrade" is trimmed and matches.
    // "upgraded" would not match.
    while (!v.empty()) {
        auto comma = v.find(',');
        auto item = v.substr(0, comma);
        item = core::trim_spaces_and_tabs(item);
        if (net::iequals(item, token)) return true;
        // The last item has no comma. Without this exit, npos + 1 would wrap to 0, nothing would
        // be cut and the loop would not end.
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return false;
}

// A GET of a socket path that is not an upgrade.
net::Response handshake_refusal(net::Request& req) {
    if (!has_token(req.headers.get("connection"), "upgrade")) {
        return rejection(400, "Connection header did not include 'upgrade'");
    }
    if (!has_token(req.headers.get("upgrade"), "websocket")) {
        return rejection(400, "`Upgrade` header did not include 'websocket'");
    }
    return rejection(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
}

// The checks of the upgrade itself that come before an endpoint's own test.
std::optional<net::Response> handshake_problem(const net::Request& req) {
    if (req.headers.value_or("sec-websocket-version") != "13") {
        return rejection(400, "`Sec-WebSocket-Version` header did not include '13'");
    }
    if (!req.headers.contains("sec-websocket-key")) return rejection(400, "`Sec-WebSocket-Key` header missing");
    return std::nullopt;
}

std::optional<std::string_view> origin_of(const net::Request& req) { return req.headers.get("origin"); }

// What the router's parts share besides the parts themselves.
struct Shared {
    // Not changed after the router is built: the socket handlers share one const object, so
    // upgrades on several threads read it without a lock.
    StatePtr state;
    PartsPtr parts;
    OriginPolicy origins;
    std::shared_ptr<const SocketBundle> socket;  // what every /ws session reads
    RemotePolicy remote;  // for sockets opened through the tunnel
};
using SharedPtr = std::shared_ptr<const Shared>;

net::WsUpgrade refuse(int status, std::string body = {}) {
    return net::WsUpgrade::refuse(body.empty() ? net::Response::empty(status) : rejection(status, std::move(body)));
}

// Given when a socket's session function is not set. Callers test for that before calling it,
// since calling an empty std::function throws std::bad_function_call.
net::WsUpgrade no_session() { return net::WsUpgrade::refuse(error_json_response(501, "not implemented")); }

net::WsUpgrade ws_upgrade(const Shared& shared, net::Request& req) {
    const auto& parts = shared.parts;
    if (auto p = handshake_problem(req)) return net::WsUpgrade::refuse(std::move(*p));
    // A remote socket's origin was checked by the remote policy.
    if (!req.remote && !origin_may_reach(shared.origins, origin_of(req), req.path)) {
        ws_log().warn("ws: rejected upgrade from untrusted origin");
        return refuse(403);
    }
    ws_log().info("ws upgrade request received");
    if (!parts->client_session) return no_session();
    auto callbacks = parts->client_session(shared.socket);
    // A remote client's callbacks are wrapped with the validator and secret of the remote policy,
    // so authentication happens on the socket itself; a local client, admitted by its origin, gets
    // the bare callbacks.
    if (req.remote) callbacks = require_socket_auth(std::move(callbacks), shared.remote.validate, shared.remote.secret);
    return net::WsUpgrade::accept(std::move(callbacks));
}

// The agent-events socket: a trusted local client's events go to the hub.
net::WsUpgrade agent_ws_upgrade(const Shared& shared, net::Request& req) {
    if (auto p = handshake_problem(req)) return net::WsUpgrade::refuse(std::move(*p));
    if (!origin_may_reach(shared.origins, origin_of(req), req.path)) {
        ws_log().warn("agent/ws: rejected upgrade from untrusted origin");
        return refuse(403);
    }
    return net::WsUpgrade::accept(handle_agent_ws(shared.state->runs.hub));
}

net::WsUpgrade app_ws_upgrade(const Shared& shared, net::Request& req) {
    const auto& parts = shared.parts;
    if (auto p = handshake_problem(req)) return net::WsUpgrade::refuse(std::move(*p));
    // The agent id is read before the origin test so that the warning below can name it; a bad
    // path parameter is therefore answered first, whatever the origin.
    auto agent_id = extract_path_param(req);
    if (!agent_id) return net::WsUpgrade::refuse(std::move(agent_id.error()));
    if (!origin_may_reach(shared.origins, origin_of(req), req.path)) {
        ws_log().warn("ws/app: rejected upgrade from untrusted origin", {{"agent", *agent_id}});
        return refuse(403);
    }
    if (!parts->is_app_agent) return refuse(404);
    auto is_app = parts->is_app_agent(*agent_id);
    if (!is_app) {
        // A failed lookup is the server's fault, not a missing app.
        ws_log().warn("ws/app: agent lookup failed", {{"agent", *agent_id}, {"error", is_app.error().to_string()}});
        return refuse(500);
    }
    // `is_app` is a Result<bool>: the test above asked whether the lookup worked, this one reads
    // its answer. Dropping the star would let in an agent that is not an app.
    if (!*is_app) return refuse(404);
    if (!parts->app_session) return no_session();
    return net::WsUpgrade::accept(parts->app_session(*agent_id));
}

net::WsUpgrade extension_ws_upgrade(const Shared& shared, net::Request& req) {
    const auto& parts = shared.parts;
    if (auto p = handshake_problem(req)) return net::WsUpgrade::refuse(std::move(*p));
    // Browsers send Origin with a page's WebSocket handshake, so the header's mere presence
    // refuses the request, even with an origin that other sockets accept.
    if (req.headers.contains("origin")) {
        ws_log().warn("ws/extension: rejected upgrade carrying an Origin header (browser-originated)");
        return refuse(403, "extension endpoint");
    }
    auto presented = req.headers.value_or("x-orvo-extension-secret");
    // A value with control or non-ASCII bytes is treated as if nothing had been presented, and is
    // refused by the test below.
    if (!visible_ascii(presented)) presented.clear();
    // The secret is fetched for each attempt. An unset or empty one refuses the upgrade: without
    // the emptiness test, an empty presented value would equal an empty secret. The comparison is
    // constant-time, so its duration does not tell how much of the value was right.
    auto expected = parts->relay_secret ? parts->relay_secret() : std::nullopt;
    if (!expected || expected->empty() || !core::constant_time_equal(presented, *expected)) {
        ws_log().warn("ws/extension: rejected upgrade with missing/invalid relay secret");
        return refuse(403, "unauthorized");
    }
    if (!parts->extension_session) return no_session();
    return net::WsUpgrade::accept(parts->extension_session());
}

net::WsUpgrade voice_ws_upgrade(const Shared& shared, net::Request& req) {
    const auto& parts = shared.parts;
    namespace param = wire::voice_ws_upgrade_query;
    auto fields = extract_query_fields(req.query,
                                       {param::agent_id, param::chat_id, param::kinn_conversation_id, param::kinn_stream});
    if (!fields) return net::WsUpgrade::refuse(std::move(fields.error()));
    if (auto p = handshake_problem(req)) return net::WsUpgrade::refuse(std::move(*p));
    if (!origin_may_reach(shared.origins, origin_of(req), req.path)) {
        voice_log().warn("voice/conversation: rejected upgrade from untrusted origin");
        return refuse(403);
    }
    VoiceConversationQuery q;
    // A parameter missing from the query leaves its field unset, so the session can tell "not
    // given" from a given value.
    auto take = [&](std::string_view name, std::optional<std::string>& out) {
        if (auto it = fields->find(name); it != fields->end()) out = it->second;
    };
    take(param::agent_id, q.agent_id);
    take(param::chat_id, q.chat_id);
    take(param::kinn_conversation_id, q.kinn_conversation_id);
    take(param::kinn_stream, q.kinn_stream);
    voice_log().info("conversation WebSocket upgrade requested",
                     {{"agent", q.agent_id.value_or("")}, {"chat", q.chat_id.value_or("")}});
    if (!parts->voice_session) return no_session();
    return net::WsUpgrade::accept(parts->voice_session(std::move(q)));
}

net::Response health_check(net::Request&) {
    // The same text every time: made once.
    static const std::string body = core::dump_json(
        nlohmann::json(wire::answers::HealthCheckAnswer{.status = "ok", .version = std::string(kServerVersion)}));
    return net::Response::json(200, body);
}

// PORT, where a launcher set it, else the port this server listens on; and
// the install codes the interface's tour offers at its end.
net::Response server_info(std::uint16_t listen_port, const std::vector<std::string>& starter_codes) {
    std::string port = std::to_string(listen_port);
    // The value goes into a JSON string, which must be UTF-8, so a PORT with other bytes is
    // ignored. With PORT=8080 and a listen port of 3000 the answer says "8080".
    if (const char* p = std::getenv("PORT"); p && core::is_valid_utf8(p)) port = p;
    return json_response(nlohmann::json(wire::answers::ServerInfoAnswer{.host = "localhost",
                                                                        .port = std::move(port),
                                                                        .starter_install_codes = starter_codes,
                                                                        .version = std::string(kServerVersion)}));
}

// A path of the API that no route serves.
net::Response api_not_found(net::Request& req, std::uint16_t port) {
    return api_response_headers(req, [](net::Request&) { return error_json_response(404, "not found"); }, port);
}

// Tries the file of that name first, then the interface's page: "/chat/42" is looked up as
// "chat/42", then "index.html", then "200.html". The 404 remains for a lookup that is unset or
// finds none of the three.
net::Response spa_fallback(const PartsPtr& parts, net::Request& req) {
    std::string_view path = req.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (parts->embedded_asset) {
        const bool gzip = accepts_gzip(req.headers.value_or("accept-encoding"));
        for (auto name : {path, std::string_view("index.html"), std::string_view("200.html")}) {
            if (auto r = parts->embedded_asset(name, gzip)) return std::move(*r);
        }
    }
    return rejection(404, "frontend not built");
}

net::Response serve_app_ui(const PartsPtr& parts, net::Request& req) {
    // The values come back in the order of the names asked for: index 0 is the agent id, index 1
    // the rest of the path.
    auto params = extract_path_params(req, {"agent_id", "path"});
    if (!params) return std::move(params.error());
    // An empty path (".../ui/") is the app's own index, or its 404.
    return apps::serve_app_ui_file(parts->app_ui_folder ? parts->app_ui_folder((*params)[0]) : std::nullopt,
                                   (*params)[1]);
}

net::Response app_sdk_script(std::uint16_t port) {
    auto r = net::Response::text(200, apps::app_sdk_script(port), "application/javascript; charset=utf-8");
    r.headers.set("Cache-Control", "public, max-age=3600");
    return r;
}

net::Response orvoai_oauth_callback(const PartsPtr& parts, net::Request& req) {
    namespace param = wire::orvoai_oauth_callback_query;
    auto fields = extract_query_fields(req.query, {param::code, param::state, param::error});
    if (!fields) return std::move(fields.error());
    if (!parts->complete_orvoai_sign_in) return not_implemented(req);
    OAuthCallbackQuery q;
    if (auto it = fields->find(param::code); it != fields->end()) q.code = it->second;
    if (auto it = fields->find(param::state); it != fields->end()) q.state = it->second;
    if (auto it = fields->find(param::error); it != fields->end()) q.error = it->second;
    // The status is 200 even when the callback carries an `error`; only the page's text can tell
    // how the sign-in ended.
    return net::Response::text(200, parts->complete_orvoai_sign_in(std::move(q)),
                               "text/html; charset=utf-8");
}

// The key guard comes first, so a request it refuses is turned away before its body is read. The
// body is then moved to the handler as an argument of its own, beside the request.
net::Response mcp_endpoint(const PartsPtr& parts, net::Request& req) {
    if (auto refused = mcp_server::mcp_api_key_guard(parts->mcp_api_key, req)) return std::move(*refused);
    auto body = extract_body_bytes(req);
    if (!body) return std::move(body.error());
    if (!parts->handle_mcp_request) return not_implemented(req);
    return parts->handle_mcp_request(req, std::move(*body));
}

}  // namespace

// The lambdas written here capture copies of the members they need, not `state` itself, because
// they run after this call has returned.
RouterParts default_router_parts(const AppState& state) {
    RouterParts parts;
    // The interface socket and the active-runs listing over the run registry.
    parts.client_session = [](std::shared_ptr<const SocketBundle> s) { return handle_client_ws(std::move(s)); };
    if (auto registry = state.runs.run_registry) {
        parts.active_runs = [registry] { return registry->entries(); };
    }
    parts.relay_secret = [] { return config::read_extension_secret(); };
    parts.extension_session = [bridge = state.extension_bridge]() -> net::WsCallbacks {
        // With no bridge the upgrade is still accepted, then closed on opening with 1011, the
        // WebSocket code for a server error, and a reason text.
        if (bridge) return browser::extension_socket(bridge);
        net::WsCallbacks closing;
        closing.on_open = [](const net::WsSessionPtr& session) { session->close(1011, "browser control not started"); };
        return closing;
    };
    parts.voice_session = [voice = voice_parts(state)](VoiceConversationQuery q) {
        return voice_conversation_session(voice, std::move(q));
    };
    // Only the exact text "true" switches this on; "1" or an unset variable leaves the development
    // origins out.
    parts.dev_origins = core::env::get(kDevOriginsVar) == std::optional<std::string>("true");
    parts.validate_token = state.store ? user_token_validator(state.store) : TokenValidator(validate_access_token);
    parts.embedded_asset = embedded_asset_answer;
    parts.app_ui_folder = [store = state.store, loader = state.agents.loader](std::string_view id) {
        return apps::app_ui_folder(store, loader, id);
    };
    parts.is_app_agent = [store = state.store](std::string_view id) -> types::Result<bool> {
        // No store means no apps. That is an answer, which the app socket turns into 404, whereas
        // a failed query below is an error and becomes 500.
        if (!store) return false;
        auto row = db::get_agent(*store, id);
        if (!row) return std::unexpected(std::move(row.error()));
        // A missing row, a null `is_app` and 0 give false; another number gives true. The order of
        // the tests guards both dereferences.
        return *row && (*row)->is_app && *(*row)->is_app != 0;
    };
    parts.app_session = [hub = state.runs.hub, a2ui_parts = app_action_parts(state)](std::string agent_id) {
        apps::AppSocketParts socket{hub, {}};
        if (a2ui_parts) {
            socket.handle_action = [actions = *a2ui_parts](a2ui::A2uiAction action) {
                // The action runs in a task of its own, so the socket's callback does not wait for
                // it. The task owns its copy of the parts and the moved action, and needs nothing
                // from the socket.
                core::spawn([actions, action = std::move(action)] { a2ui::handle_a2ui_action(actions, action); },
                            "app a2ui action");
            };
        }
        return apps::app_socket_session(std::move(socket), std::move(agent_id));
    };
    // Every route of the table whose subsystem has not registered its
    // handler here by name answers 501.
    register_api_handlers(state, parts.api);
    mcp_server::install_mcp_endpoint(parts, mcp_server_parts(state));
    parts.complete_orvoai_sign_in = [sign_in = sign_in_parts(state)](OAuthCallbackQuery q) {
        return orvoai_sign_in_page(sign_in, SignInCallback{q.code, q.state, q.error});
    };
    return parts;
}

types::Result<void> check_bound_names(const RouterParts& parts) {
    // Names from the API handlers and the API sockets are checked as one list, so a misspelt name
    // is reported instead of leaving its route unserved.
    auto names = parts.api.names();
    for (const auto& [name, socket] : parts.api_sockets) names.push_back(name);
    return check_handler_names(names, api_route_table());
}

// The order matters: missing handlers are filled in while `parts_in` can still change, the API
// router is made from it, and only then is it moved into the const object that the routes share.
net::Router build_router_with(const AppState& app_state, RouterParts parts_in) {
    auto state = std::make_shared<const AppState>(clone_app_state(app_state));
    // A handler already registered under this name wins; this only fills the gap.
    if (!parts_in.api.find("get_active_runs")) {
        parts_in.api.set("get_active_runs",
                         [source = parts_in.active_runs](net::Request&) { return get_active_runs(source); });
    }
    if (!parts_in.api.find("integration_registry")) {
        parts_in.api.set("integration_registry", [](net::Request&) {
            return json_response(nlohmann::json{{"registry", nlohmann::json::array()}});
        });
    }
    auto api = std::make_shared<const ApiRouter>(api_router(state->config.Auth.AccessSecret, parts_in.api, parts_in.validate_token));
    OriginPolicy origins{.port = state->config.Port,
                         .dev_origins = parts_in.dev_origins,
                         .app_domain = state->config.App.Domain};
    // `parts_in` is moved from here on, so the code below reads `parts`, which the handlers keep
    // alive by holding the pointer.
    auto parts = std::make_shared<const RouterParts>(std::move(parts_in));
    auto socket = std::make_shared<const SocketBundle>(socket_bundle(*state));
    RemotePolicy remote{.validate = parts->validate_token,
                        .secret = state->config.Auth.AccessSecret,
                        .web_origin = cloud_web_origin(state->config.OrvoAI.ApiURL)};
    // `remote` is copied here and moved into its layer below; the other way round, remote sockets
    // would be given a moved-from validator and secret.
    auto shared = std::make_shared<const Shared>(Shared{state, parts, origins, std::move(socket), remote});

    net::Router root;
    // Layers wrap in the order they are added. One that answers by itself, without calling the
    // next, keeps the request from the layers after it.
    root.use(as_middleware(request_logging));
    // Runs ahead of the front door, and ws_upgrade depends on it: for requests marked remote that
    // function skips its own origin test.
    root.use(as_middleware(remote_request_policy(std::move(remote))));
    root.use(as_middleware(front_door(origins, state->config.Host)));
    root.use(as_middleware(cors_layer(origins)));
    root.use(as_middleware(security_headers));

    // Compressed for clients that accept it: these routes, the API and the
    // web interface; the sockets, the app files and the app script are not.
    // Answered on the network thread: these two, the interface's files
    // from the in-memory store, preflights and the front door's refusals.
    root.get("/health", compressed(health_check), net::non_blocking);
    root.get("/server.json",
             compressed([port = state->config.Port, codes = state->config.Interface.StarterInstallCodes](net::Request&) {
                 return server_info(port, codes);
             }),
             net::non_blocking);
    root.non_blocking_when([](const net::Request& r) { return r.method == "OPTIONS"; });
    // Built from the same origins and host as the front_door layer, so that both agree on which
    // requests are refused. If one changes, the other must follow.
    root.non_blocking_when(front_door_refuses(origins, state->config.Host));
    root.post("/agent/mcp", compressed([parts](net::Request& r) { return mcp_endpoint(parts, r); }));
    // The MCP endpoint is guarded by its key, not by OAuth: a client looking
    // for OAuth metadata gets a JSON 404, never the interface's page.
    for (const auto& route : top_level_route_table())
        if (route.handler == "oauth_discovery_not_found")
            root.get(route.path, [](net::Request&) { return error_json_response(404, "not found"); }, net::non_blocking);
    root.get("/auth/orvoai/callback",
             compressed([parts](net::Request& r) { return orvoai_oauth_callback(parts, r); }));
    root.get("/apps/{agent_id}/ui/{*path}", [parts](net::Request& r) { return serve_app_ui(parts, r); });
    root.get(kAppScriptPath, [port = state->config.Port](net::Request&) { return app_sdk_script(port); });

    // The extension relays whole pages and screenshots: its socket reads
    // messages up to 64 MiB; the others keep the server's limit.
    using Admission = net::WsUpgrade (*)(const Shared&, net::Request&);
    struct Socket {
        std::string_view path;
        Admission admit;
        net::WsRouteOptions options;
    };
    const Socket sockets[] = {
        {"/ws", ws_upgrade, {}},
        {"/ws/app/{agent_id}", app_ws_upgrade, {}},
        {"/ws/extension", extension_ws_upgrade, {.max_message_bytes = browser::kMaxNativeMessageBytes}},
        {"/ws/voice/conversation", voice_ws_upgrade, {}},
    };
    for (const auto& [path, admit, options] : sockets) {
        // `admit` is captured by value, because the table is a local array that is gone when
        // clients connect. The path is registered twice: this entry takes upgrades, the one below
        // answers a GET that is not one.
        root.ws(path, [shared, admit](net::Request& r) { return admit(*shared, r); }, options);
        root.get(path, handshake_refusal);
    }

    // A socket route of the API table is served by the top level, which alone
    // can take a connection over.
    for (const auto& route : api_route_table()) {
        net::WsHandler handler;
        // A handler wired by name comes first, then the built-in one for agent events. Other
        // routes are skipped here and left to the API router.
        if (auto it = parts->api_sockets.find(route.handler); it != parts->api_sockets.end()) {
            handler = it->second;
        } else if (route.handler == "agent_events_ws") {
            handler = [shared](net::Request& r) { return agent_ws_upgrade(*shared, r); };
        } else {
            continue;
        }
        // Table paths leave out the prefix: "/agent/ws" is served as "/api/v1/agent/ws".
        std::string path = "/api/v1" + std::string(route.path);
        root.ws(path, std::move(handler));
        root.get(path, [port = state->config.Port](net::Request& r) {
            return api_response_headers(r, handshake_refusal, port);
        });
    }

    // The API answers what its table matches; anything else below the
    // prefix is an API path nobody serves: a JSON 404, never the interface's
    // page, which a caller would take for a success.
    net::Router api_mount;
    api_mount.fallback(compressed([api, port = state->config.Port](net::Request& req) {
        // The path arrives whole, so its 7-character prefix is cut: "/api/v1/agents" is matched as
        // "/agents". The mount guarantees the prefix; on a shorter path substr would throw. `rest`
        // points into `req.path`, which must stay unchanged during the dispatch.
        std::string_view rest = std::string_view(req.path).substr(std::string_view("/api/v1").size());
        return api_response_headers(req, [&](net::Request& r) {
            auto answer = api->dispatch(r, rest);
            return answer ? std::move(*answer) : error_json_response(404, "not found");
        }, port);
    }));
    root.mount("/api/v1", std::move(api_mount));
    // The bare "/api/v1" is not below the mount and ends up here, so it is told apart by hand.
    // What this calls must not wait, as it runs on the network thread.
    root.fallback(compressed([parts, port = state->config.Port](net::Request& r) {
                      return r.path == "/api/v1" ? api_not_found(r, port) : spa_fallback(parts, r);
                  }),
                  net::non_blocking);
    return root;
}

net::Router build_router(const AppState& state) { return build_router_with(state, default_router_parts(state)); }

}  // namespace orvo::server
