/*
 * Serves reading, changing and resetting the settings of one entity, which is named by two path
 * parameters. Each handler takes these from the request, lets EntityConfigService do the work and
 * maps the result to a response. Reading and changing both answer with the full effective
 * configuration through the same template, while a reset answers with a message only.
 */
#include "server/accounts/entity_config_handlers.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "server/accounts/entity_config_service.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

// What the routes read.
struct Parts {
    std::shared_ptr<db::Store> store;
};

using nlohmann::json;
namespace answers = wire::answers;

// The order of the names sets the positions the handlers rely on: [0] is the type and [1] is the
// id. Swapping them here would swap the arguments of the service calls.
Extracted<std::vector<std::string>> entity(const net::Request& req) {
    return extract_path_params(req, {"entity_type", "entity_id"});
}

// Designated initialisers must follow the order in which the answer record declares its members,
// so a new field has to be added at its declared place.
answers::EntityConfig config_record(const agent::EffectiveEntityConfig& c) {
    answers::EntityConfig r{.allowed_paths = c.allowed_paths,
                            .entity_id = c.entity_id,
                            .entity_type = c.entity_type,
                            .heartbeat_content = c.heartbeat_content,
                            .heartbeat_enabled = c.heartbeat_enabled,
                            .heartbeat_interval_minutes = c.heartbeat_interval_minutes,
                            .learning_mode = c.learning_mode,
                            .model_preference = c.model_preference,
                            .multi_chat = c.multi_chat,
                            .operation_policy = c.operation_policy,
                            .overrides = c.overrides,
                            .permissions = c.permissions,
                            .personality_snippet = c.personality_snippet,
                            .pinned = c.pinned,
                            .resource_grants = c.resource_grants};
    // The window is an optional pair in the configuration but a list of two in the answer, so it
    // is converted apart from the rest; without a window the member keeps its default.
    if (c.heartbeat_window) r.heartbeat_window = std::vector{c.heartbeat_window->first, c.heartbeat_window->second};
    return r;
}

// The answer records of reading and changing are separate types, but both carry a `config` member,
// which is all this needs of them.
template <class Answer>
net::Response answer(const types::Result<agent::EffectiveEntityConfig>& config) {
    if (!config) return core_error_response(config.error());
    return json_response(json(Answer{.config = config_record(*config)}));
}

net::Response get_entity_config(const Parts& state, net::Request& req) {
    auto path = entity(req);
    if (!path) return std::move(path.error());
    return answer<answers::GetEntityConfigAnswer>(EntityConfigService(*state.store).read((*path)[0], (*path)[1]));
}

net::Response update_entity_config(const Parts& state, net::Request& req) {
    auto path = entity(req);
    if (!path) return std::move(path.error());
    // The body stays raw JSON, since the service checks it member by member and then passes the
    // same document to the update query.
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return answer<answers::UpdateEntityConfigAnswer>(
        EntityConfigService(*state.store).change((*path)[0], (*path)[1], *body));
}

net::Response delete_entity_config(const Parts& state, net::Request& req) {
    auto path = entity(req);
    if (!path) return std::move(path.error());
    // The service does not report whether a row was there, so resetting an entity without stored
    // settings succeeds as well.
    if (auto r = EntityConfigService(*state.store).reset((*path)[0], (*path)[1]); !r)
        return core_error_response(r.error());
    return json_response(json(answers::DeleteEntityConfigAnswer{.message = "Config reset"}));
}

}  // namespace

// The store is moved into the shared parts, and the handlers' captures then keep it alive.
void register_entity_config_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store)});
    api.set("get_entity_config", [state = shared](net::Request& req) { return get_entity_config(*state, req); });
    api.set("update_entity_config", [state = shared](net::Request& req) { return update_entity_config(*state, req); });
    api.set("delete_entity_config", [state = shared](net::Request& req) { return delete_entity_config(*state, req); });
}

}  // namespace orvo::server
