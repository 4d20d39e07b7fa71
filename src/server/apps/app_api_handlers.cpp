/*
 * Answers an app's calls to the server: its stored values, HTTP requests, model completions, agent
 * runs, identity and interface files. register_app_api_handlers binds one function to each route
 * name, and all of them read one shared, constant AppApiParts. The storage, proxy, model and agent
 * routes take what they need from the path and body, pass the gate, and only then touch a service;
 * the first step that fails supplies the response. The two front functions hold these steps for
 * both the plain and the streaming form of a route, so both refuse alike.
 */
#include "server/apps/app_api_handlers.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "server/apps/app_api_agents.h"
#include "server/apps/app_api_identity.h"
#include "server/apps/app_api_model.h"
#include "server/apps/app_api_proxy.h"
#include "server/apps/app_api_proxy_request.h"
#include "server/apps/app_api_storage.h"
#include "server/apps/app_api_ui_files.h"
#include "server/apps/app_gate.h"
#include "server/apps/app_registry.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;
namespace answers = wire::answers;
using Parts = std::shared_ptr<const AppApiParts>;

const core::Logger& apps_log() {
    static const core::Logger l("orvo_server::handlers::apps");
    return l;
}

// The running app of the request's token; no registry means none runs.
std::expected<std::shared_ptr<AppRuntime>, net::Response> gate(const AppApiParts& p, std::string_view app_id,
                                                               const net::Request& req) {
    // An empty registry stands in for a missing one, so both cases go through authenticate_app and
    // are refused in the same way.
    static const AppRegistry none;
    return authenticate_app(p.apps ? *p.apps : none, app_id, req.headers);
}

// The cause goes to the log only; the app gets an empty 500.
net::Response storage_failure(std::string_view what, const types::CoreError& err) {
    apps_log().warn(what, {{"error", err.to_string()}});
    return net::Response::empty(500);
}

// ---- storage ----

net::Response storage_list(const AppApiParts& p, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (auto app = gate(p, *id, req); !app) return std::move(app.error());
    auto items = AppStorage(p.store).list(*id);
    if (!items) return storage_failure("app storage list failed", items.error());
    answers::AppStorageKeysAnswer out;
    // Bound by non-const reference so that keys and values can be moved out; items is not used
    // afterwards.
    for (auto& [k, v] : *items) out.items.push_back({std::move(k), std::move(v)});
    return json_response(json(out));
}

net::Response storage_get(const AppApiParts& p, net::Request& req) {
    // The values come back in the order the names are given here: [0] is agent_id, [1] is key.
    auto params = extract_path_params(req, {"agent_id", "key"});
    if (!params) return std::move(params.error());
    const auto& id = (*params)[0];
    const auto& key = (*params)[1];
    if (auto app = gate(p, id, req); !app) return std::move(app.error());
    auto value = AppStorage(p.store).get(id, key);
    if (!value) return storage_failure("app storage get failed", value.error());
    // The look-up worked but found no value: 404, as against the 500 for a failed store.
    if (!*value) return net::Response::empty(404);
    return json_response(json(answers::AppStorageGetAnswer{.key = key, .value = std::move(**value)}));
}

net::Response storage_put(const AppApiParts& p, net::Request& req) {
    auto params = extract_path_params(req, {"agent_id", "key"});
    if (!params) return std::move(params.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const auto& id = (*params)[0];
    if (auto app = gate(p, id, req); !app) return std::move(app.error());
    constexpr auto key = wire::app_storage_put::value;
    // Tested before the [] below, which on this non-const value would add a null for a missing
    // member and throw on a string or a number. A member that is present but null passes and is
    // stored as the text null.
    if (!body->is_object() || !body->contains(key)) return net::Response::empty(400);
    // The value is stored as JSON text, so the string hi is kept with its quotes, four characters
    // long. Invalid UTF-8 is replaced instead of throwing.
    const std::string text = (*body)[key].dump(-1, ' ', false, json::error_handler_t::replace);
    if (auto r = AppStorage(p.store).put(id, (*params)[1], text); !r) {
        return storage_failure("app storage put failed", r.error());
    }
    return net::Response::empty(204);
}

net::Response storage_delete(const AppApiParts& p, net::Request& req) {
    auto params = extract_path_params(req, {"agent_id", "key"});
    if (!params) return std::move(params.error());
    const auto& id = (*params)[0];
    if (auto app = gate(p, id, req); !app) return std::move(app.error());
    if (auto r = AppStorage(p.store).remove(id, (*params)[1]); !r) {
        return storage_failure("app storage delete failed", r.error());
    }
    return net::Response::empty(204);
}

// ---- the HTTP proxy ----

net::Response http_proxy(const AppApiParts& p, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // Kept in a variable because the proxy call needs the running app; the shared pointer keeps
    // that object alive until the answer is made.
    auto app = gate(p, *id, req);
    if (!app) return std::move(app.error());
    auto ask = read_proxy_ask(*body);
    if (!ask) return net::Response::text(ask.error().status, ask.error().text, "text/plain; charset=utf-8");
    return send_proxy_request(**app, *id, std::move(*ask), ProxyLimits{.server_port = p.server_port, .loopback_reachable = p.proxy_loopback_reachable});
}

// ---- model completion ----

// A server-sent-event answer written by `write`.
template <class F>
net::Response event_stream(F write) {
    auto r = net::Response::sse(std::move(write));
    r.headers.set("Content-Type", "text/event-stream");
    r.headers.set("Cache-Control", "no-cache");
    return r;
}

// The body, the gate and the app check; the request when all pass.
std::expected<ModelRequest, net::Response> model_front(const AppApiParts& p, net::Request& req, std::string& id) {
    auto path_id = extract_path_param(req);
    if (!path_id) return std::unexpected(std::move(path_id.error()));
    auto body = extract_json_body_as<ModelRequest>(req);
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto app = gate(p, *path_id, req); !app) return std::unexpected(std::move(app.error()));
    // The gate does not use the store, so a missing one is noticed only here, before it is
    // dereferenced.
    if (!p.store) return std::unexpected(core_error_response(types::CoreError::not_found()));
    // Only tests that the id resolves to an app's agent; the resolved agent itself is dropped.
    if (auto agent = resolve_app_agent(*p.store, *path_id); !agent) {
        return std::unexpected(core_error_response(agent.error()));
    }
    id = std::move(*path_id);
    return std::move(*body);
}

net::Response model_complete(const AppApiParts& p, net::Request& req) {
    std::string id;
    auto request = model_front(p, req, id);
    if (!request) return std::move(request.error());
    auto answer = AppModel(p.providers, p.concurrency).complete(std::move(*request));
    if (!answer) return core_error_response(answer.error());
    return json_response(json(*answer));
}

net::Response model_stream(const AppApiParts& p, net::Request& req) {
    std::string id;
    auto request = model_front(p, req, id);
    if (!request) return std::move(request.error());
    AppModel model(p.providers, p.concurrency);
    // The writer owns its model and its request, so it needs neither p nor req when it runs. It is
    // mutable because it moves the request out, which makes it good for one run only.
    return event_stream([model, request = std::move(*request)](net::StreamWriter& out) mutable {
        model.stream(std::move(request), out);
    });
}

// ---- agent runs ----

// The body, the gate, the agent to run and the sub-agent rule; the request
// and that agent when all pass.
std::expected<std::pair<AgentInvokeRequest, AgentRef>, net::Response> agent_front(const AppApiParts& p,
                                                                                   net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::unexpected(std::move(id.error()));
    auto body = extract_json_body_as<AgentInvokeRequest>(req);
    if (!body) return std::unexpected(std::move(body.error()));
    if (auto app = gate(p, *id, req); !app) return std::unexpected(std::move(app.error()));
    if (!p.store) return std::unexpected(core_error_response(types::CoreError::not_found()));
    // A view into body, so it must be used before body is moved into the returned pair. It stays
    // empty when the body names no agent.
    std::optional<std::string_view> target;
    if (body->agent) target = *body->agent;
    auto agent = resolve_app_agent(*p.store, *id, target);
    if (!agent) return std::unexpected(core_error_response(agent.error()));
    // The registry is dereferenced without a test because the gate has already refused when there
    // is none. The check uses the resolved agent's id, not the name given in the body.
    if (auto refused = check_app_permission(*p.apps, *id, agent->id)) return std::unexpected(std::move(*refused));
    // Tested last, so an app that lacks the permission gets that refusal even when there is no
    // runner.
    if (!p.runs) return std::unexpected(core_error_response(types::CoreError::internal("agent runner not available")));
    return std::pair{std::move(*body), std::move(*agent)};
}

net::Response agent_invoke(const AppApiParts& p, net::Request& req) {
    auto front = agent_front(p, req);
    if (!front) return std::move(front.error());
    auto& [request, agent] = *front;
    auto answer = AppAgentRuns(*p.runs, p.invoke_limit).invoke(std::move(request), agent);
    if (!answer) return core_error_response(answer.error());
    return json_response(json(*answer));
}

net::Response agent_stream(const AppApiParts& p, net::Request& req) {
    // These checks run before the stream is opened, so their failures are ordinary responses with
    // a status of their own; a run that fails later is reported in a frame.
    auto front = agent_front(p, req);
    if (!front) return std::move(front.error());
    AppAgentRuns runs(*p.runs, p.invoke_limit);
    return event_stream([runs, front = std::move(*front)](net::StreamWriter& out) mutable {
        runs.stream(std::move(front.first), front.second, out);
    });
}

// ---- identity and interface files ----

net::Response identity(const AppApiParts& p, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (!p.store) return core_error_response(types::CoreError::not_found());
    auto who = app_identity(*p.store, *id);
    if (!who) return core_error_response(who.error());
    return json_response(json(*who));
}

net::Response ui_index(const AppApiParts& p, net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // Passes an empty path where ui_file passes a named one; both find the folder in the same way.
    return serve_app_ui_file(app_ui_folder(p.store, p.loader, *id), "");
}

net::Response ui_file(const AppApiParts& p, net::Request& req) {
    auto params = extract_path_params(req, {"agent_id", "path"});
    if (!params) return std::move(params.error());
    return serve_app_ui_file(app_ui_folder(p.store, p.loader, (*params)[0]), (*params)[1]);
}

}  // namespace

void register_app_api_handlers(AppApiParts parts, ApiHandlers& api) {
    // Each handler below holds a share, so the parts live as long as any one of them does. Being
    // const, they cannot be reassigned by one request under another.
    auto p = std::make_shared<const AppApiParts>(std::move(parts));
    using Fn = net::Response (*)(const AppApiParts&, net::Request&);
    const std::pair<const char*, Fn> routes[] = {
        {"app_storage_keys", storage_list}, {"app_storage_get", storage_get},   {"app_storage_put", storage_put},
        {"app_storage_delete", storage_delete}, {"app_identity", identity},     {"app_ui_index", ui_index},
        {"app_ui_file", ui_file}, {"app_http_proxy", http_proxy}, {"app_ravik_complete", model_complete},
        {"app_ravik_stream", model_stream}, {"app_invoke_agent", agent_invoke}, {"app_stream_agent", agent_stream},
    };
    for (const auto& [name, fn] : routes) {
        // fn is copied into the handler, as the routes array is gone once this function returns.
        api.set(name, [p, fn](net::Request& req) { return fn(*p, req); });
    }
}

}  // namespace orvo::server::apps
