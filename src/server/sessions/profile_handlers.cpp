#include "server/sessions/profile_handlers.h"

#include <nlohmann/json.hpp>

#include "server/app_state.h"
#include "server/http/handler_glue.h"
#include "server/sessions/agent_profile_json.h"
#include "server/sessions/profile_service.h"

namespace orvo::server {

namespace {

// The seventeen text members a PUT may change; anything but a JSON string
// leaves its column alone.
db::AgentProfilePatch profile_patch(const BodyMembers& in) {
    return db::AgentProfilePatch{
        .name = in.string("name"),
        .personality_preset = in.string("personalityPreset"),
        .custom_personality = in.string("customPersonality"),
        .voice_style = in.string("voiceStyle"),
        .response_length = in.string("responseLength"),
        .emoji_usage = in.string("emojiUsage"),
        .formality = in.string("formality"),
        .proactivity = in.string("proactivity"),
        .emoji = in.string("emoji"),
        .creature = in.string("creature"),
        .vibe = in.string("vibe"),
        .role = in.string("role"),
        .avatar = in.string("avatar"),
        .agent_rules = in.string("agentRules"),
        .tool_notes = in.string("toolNotes"),
        .quiet_hours_start = in.string("quietHoursStart"),
        .quiet_hours_end = in.string("quietHoursEnd"),
    };
}

net::Response get_profile(const AppState& state) {
    auto profile = ProfileService(*state.store).read();
    if (!profile) return core_error_response(profile.error());
    return json_response(agent_profile_json(*profile));
}

net::Response update_profile(const AppState& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    const db::AgentProfilePatch patch = profile_patch(in);
    auto profile = ProfileService(*state.store).change(patch);
    if (!profile) return core_error_response(profile.error());
    // Any string name starts the sync, also an unchanged one.
    if (patch.name) sync_bot_identity(state);
    return json_response(agent_profile_json(*profile));
}

}  // namespace

void register_profile_handlers(const AppState& state, ApiHandlers& api) {
    api.set("get_agent_profile", [state](net::Request&) { return get_profile(state); });
    api.set("update_agent_profile", [state](net::Request& req) { return update_profile(state, req); });
}

}  // namespace orvo::server
