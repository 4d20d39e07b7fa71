/*
 * Connects the commander routes to the graph and edit functions. The handlers follow one path:
 * take what they need from the request, answer at once with the extractor's own response if that
 * fails, call the function, then turn its result into JSON or its error into a response. They
 * share one store and keep no state of their own.
 */
#include "server/commander/commander_handlers.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "server/commander/commander_edits.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

// The route's answer record (each one an Ok), or the error.
template <typename Answer>
net::Response ok_or_error(const types::Result<void>& r) {
    // Only success reaches the record below, so ok is never sent as false.
    if (!r) return core_error_response(r.error());
    return json_response(nlohmann::json(Answer{.ok = true}));
}

}  // namespace

// Without a store nothing is registered, so the handlers can dereference it without a check. The
// lambdas hold shared_ptr copies, which keep the store alive as long as they exist.
void register_commander_handlers(CommanderParts parts, ApiHandlers& api) {
    if (!parts.store) return;
    api.set("commander_graph", [parts](net::Request&) {
        auto graph = commander_graph(parts);
        if (!graph) return core_error_response(graph.error());
        return json_response(nlohmann::json(*graph));
    });
    auto store = parts.store;
    api.set("create_team", [store](net::Request& req) {
        auto body = extract_json_body_as<CreateTeamRequest>(req);
        if (!body) return std::move(body.error());
        auto team = create_commander_team(*store, *body);
        if (!team) return core_error_response(team.error());
        return json_response(nlohmann::json(*team));
    });
    api.set("update_team", [store](net::Request& req) {
        // The id is read before the body, so a request with both wrong is answered for its id.
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto body = extract_json_body_as<UpdateTeamRequest>(req);
        if (!body) return std::move(body.error());
        return ok_or_error<wire::answers::UpdateTeamAnswer>(update_commander_team(*store, *id, *body));
    });
    api.set("delete_team", [store](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return ok_or_error<wire::answers::DeleteTeamAnswer>(delete_commander_team(*store, *id));
    });
    api.set("create_edge", [store](net::Request& req) {
        auto body = extract_json_body_as<CreateEdgeRequest>(req);
        if (!body) return std::move(body.error());
        auto edge = create_commander_edge(*store, *body);
        if (!edge) return core_error_response(edge.error());
        return json_response(nlohmann::json(*edge));
    });
    api.set("delete_edge", [store](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        return ok_or_error<wire::answers::DeleteEdgeAnswer>(delete_commander_edge(*store, *id));
    });
    api.set("save_commander_layout", [store](net::Request& req) {
        // The body is taken as plain JSON, not as a typed record, so that save_commander_layout
        // can judge each element by itself.
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        auto saved = save_commander_layout(*store, *body);
        if (!saved) return core_error_response(saved.error());
        return json_response(
            nlohmann::json(wire::answers::SaveCommanderLayoutAnswer{.saved = static_cast<std::int64_t>(*saved)}));
    });
}

}  // namespace orvo::server
