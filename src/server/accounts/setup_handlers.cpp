#include "server/accounts/setup_handlers.h"

#include <nlohmann/json.hpp>

#include "server/accounts/setup_service.h"
#include "server/app_state.h"
#include "server/http/handler_glue.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

SetupService setup_service(const AppState& state) {
    return SetupService(state.config.Auth, *state.store, state.local_user_id);
}

net::Response setup_status(const AppState& state) {
    return json_response(json{{"setupComplete", setup_service(state).is_complete()}});
}

net::Response setup_admin(const AppState& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    auto email = in.string("email");
    if (!email) return core_error_response(CoreError::validation("email required"));
    auto password = in.string("password");
    if (!password) return core_error_response(CoreError::validation("password required"));
    const std::string name = in.string("name").value_or("Admin");
    auto token = setup_service(state).create_admin(*email, *password, name);
    if (!token) return core_error_response(token.error());
    return json_response(json{{"success", true}, {"token", *token}});
}

net::Response setup_complete(const AppState& state) {
    if (auto r = setup_service(state).complete(); !r) return core_error_response(r.error());
    return json_response(json{{"success", true}});
}

}  // namespace

void register_setup_handlers(const AppState& state, ApiHandlers& api) {
    api.set("setup_status", [state](net::Request&) { return setup_status(state); });
    api.set("setup_admin", [state](net::Request& req) { return setup_admin(state, req); });
    api.set("setup_complete", [state](net::Request&) { return setup_complete(state); });
}

}  // namespace orvo::server
