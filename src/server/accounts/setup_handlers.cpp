/*
 * Serves the first-run setup: its status, the first administrator, the completion marker and the
 * agent's personality. Account steps go to a SetupService made for each request from the shared
 * route parts, personality steps to a ProfileService on the same store. The handlers only read the
 * body, pick the members they know and translate results or errors into responses. Completion is
 * refused until the local user's row exists, so creating the administrator comes before it when
 * that row is missing.
 */
#include "server/accounts/setup_handlers.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "server/accounts/setup_service.h"
#include "server/http/handler_glue.h"
#include "server/sessions/agent_profile_json.h"
#include "server/sessions/profile_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

// Cheap to build for each request: it points at the configuration and store in the shared parts
// and copies only the user id.
SetupService setup_service(const AccountRoutes& state) {
    return SetupService(state.auth, *state.store, state.local_user_id);
}

net::Response setup_status(const AccountRoutes& state) {
    return json_response(json(wire::answers::SetupStatusAnswer{.setup_complete = setup_service(state).is_complete()}));
}

net::Response setup_admin(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    // Members are checked in turn, so a body lacking both is told about the e-mail first. The
    // password rule itself is applied later, in create_admin.
    auto email = in.string(wire::setup_admin::email);
    if (!email) return core_error_response(CoreError::validation("email required"));
    auto password = in.string(wire::setup_admin::password);
    if (!password) return core_error_response(CoreError::validation("password required"));
    // The name is optional: a body without one creates the administrator as "Admin".
    const std::string name = in.string(wire::setup_admin::name).value_or("Admin");
    auto token = setup_service(state).create_admin(*email, *password, name);
    if (!token) return core_error_response(token.error());
    // The token comes from the new account, so the client can go on signed in without a separate
    // login.
    return json_response(json(wire::answers::SetupAdminAnswer{.success = true, .token = std::move(*token)}));
}

net::Response setup_complete(const AccountRoutes& state) {
    if (auto r = setup_service(state).complete(); !r) return core_error_response(r.error());
    return json_response(json(wire::answers::SetupCompleteAnswer{.success = true}));
}

// The profile, or null when its row could not be made.
template <class Answer>
net::Response personality_answer(const std::optional<db::AgentProfile>& profile) {
    // Both branches are spelled as json so that the conditional has one type; a missing profile
    // becomes a JSON null with a normal response, not an error.
    return json_response(profile ? json(Answer(agent_profile_record(*profile))) : json(nullptr));
}

// The agent's personality as the first-run wizard sets it: the profile row
// (made when missing), of which only the eight members below change here.
net::Response get_personality(const AccountRoutes& state) {
    auto profile = ProfileService(*state.store).read();
    if (!profile) return core_error_response(profile.error());
    // The result has two layers: the outer one, checked above, is a failed query, and the inner
    // optional passed on here is the profile itself.
    return personality_answer<wire::answers::GetSetupPersonalityAnswer>(*profile);
}

net::Response update_personality(const AccountRoutes& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    BodyMembers in(*body);
    // Starts with nothing set. A member the body does not supply as a text leaves its field unset,
    // so a body with only a name yields a patch with only a name.
    db::AgentProfilePatch patch;
    patch.name = in.string(wire::update_setup_personality::name);
    patch.personality_preset = in.string(wire::update_setup_personality::personality_preset);
    patch.custom_personality = in.string(wire::update_setup_personality::custom_personality);
    patch.emoji = in.string(wire::update_setup_personality::emoji);
    patch.creature = in.string(wire::update_setup_personality::creature);
    patch.vibe = in.string(wire::update_setup_personality::vibe);
    patch.role = in.string(wire::update_setup_personality::role);
    patch.avatar = in.string(wire::update_setup_personality::avatar);
    // The answer is built from the profile that change returns, not from the request.
    auto profile = ProfileService(*state.store).change(patch);
    if (!profile) return core_error_response(profile.error());
    return personality_answer<wire::answers::UpdateSetupPersonalityAnswer>(*profile);
}

}  // namespace

void register_setup_handlers(const AccountRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const AccountRoutes>(parts);
    // Handlers that need nothing from the request leave its parameter unnamed, but keep it because
    // all are registered with the same signature.
    api.set("setup_status", [state = shared](net::Request&) { return setup_status(*state); });
    api.set("setup_admin", [state = shared](net::Request& req) { return setup_admin(*state, req); });
    api.set("setup_complete", [state = shared](net::Request&) { return setup_complete(*state); });
    api.set("get_setup_personality", [state = shared](net::Request&) { return get_personality(*state); });
    api.set("update_setup_personality",
            [state = shared](net::Request& req) { return update_personality(*state, req); });
}

}  // namespace orvo::server
