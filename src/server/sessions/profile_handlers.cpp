/*
 * Answers the profile and personality preset requests. Reading and changing go through a
 * ProfileService made for the one request, and both answer with the profile as stored at that
 * moment. A change first turns the JSON body into a patch, then stores it, and starts the
 * background name sync once storing has succeeded. The presets come from a constant table and need
 * neither the store nor the API address. The registered profile handlers share one read-only Parts
 * object.
 */
#include "server/sessions/profile_handlers.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/agent_profile_json.h"
#include "server/sessions/profile_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// What the routes read.
struct Parts {
    // Must not be null: the profile handlers dereference it without a check. It is shared, not
    // borrowed, because the background sync may outlast the request.
    std::shared_ptr<db::Store> store;
    // Needed by the name sync alone; reading the profile does not use it.
    std::string api_base_url;
};

using nlohmann::json;
namespace answers = wire::answers;

// The personality presets the profile form offers; a preset's id and its
// style values are what the profile stores.
struct Preset {
    // The table below fills these fields by position, and as they all have the same type, a
    // swapped pair would still compile. Keep the order here and in the table the same.
    const char* id;
    const char* name;
    const char* description;
    const char* voice_style;
    const char* response_length;
    const char* emoji_usage;
    const char* formality;
    const char* proactivity;
};

// The order of the rows is the order in the answer. Read by position, "precise" has voice style
// "technical", response length "concise", emoji usage "none", formality "formal" and proactivity
// "low".
constexpr Preset kPresets[] = {
    {"balanced", "Balanced", "Helpful, clear, and well-rounded", "conversational", "moderate", "occasional", "neutral",
     "moderate"},
    {"creative", "Creative", "Imaginative, expressive, and playful", "expressive", "detailed", "frequent", "casual",
     "high"},
    {"precise", "Precise", "Exact, technical, and methodical", "technical", "concise", "none", "formal", "low"},
    {"casual", "Casual", "Relaxed, friendly, and approachable", "casual", "brief", "frequent", "informal", "moderate"},
    {"professional", "Professional", "Formal, structured, and business-oriented", "professional", "thorough", "none",
     "formal", "moderate"},
    {"concise", "Concise", "Minimal, direct, and to the point", "terse", "minimal", "none", "neutral", "low"},
    {"mentor", "Mentor", "Patient, educational, and encouraging", "educational", "detailed", "occasional", "neutral",
     "high"},
};

net::Response personality_presets() {
    answers::PersonalityPresetsAnswer out;
    for (const Preset& p : kPresets) {
        // Members are named here, so the answer type may order them differently from Preset;
        // designated initialisers must follow the order in which the answer type declares them.
        out.presets.push_back({.description = p.description,
                               .emoji_usage = p.emoji_usage,
                               .formality = p.formality,
                               .id = p.id,
                               .name = p.name,
                               .proactivity = p.proactivity,
                               .response_length = p.response_length,
                               .voice_style = p.voice_style});
    }
    return json_response(json(out));
}

// The seventeen text members a PUT may change; anything but a JSON string
// leaves its column alone.
db::AgentProfilePatch profile_patch(const BodyMembers& in) {
    // Each member stays an optional, so a body of {"name": "Ada", "role": 5} gives a patch with
    // `name` set and `role` absent. The wire names are the JSON keys, and a new text column needs
    // a line here before a PUT can reach it.
    return db::AgentProfilePatch{
        .name = in.string(wire::update_agent_profile::name),
        .personality_preset = in.string(wire::update_agent_profile::personality_preset),
        .custom_personality = in.string(wire::update_agent_profile::custom_personality),
        .voice_style = in.string(wire::update_agent_profile::voice_style),
        .response_length = in.string(wire::update_agent_profile::response_length),
        .emoji_usage = in.string(wire::update_agent_profile::emoji_usage),
        .formality = in.string(wire::update_agent_profile::formality),
        .proactivity = in.string(wire::update_agent_profile::proactivity),
        .emoji = in.string(wire::update_agent_profile::emoji),
        .creature = in.string(wire::update_agent_profile::creature),
        .vibe = in.string(wire::update_agent_profile::vibe),
        .role = in.string(wire::update_agent_profile::role),
        .avatar = in.string(wire::update_agent_profile::avatar),
        .agent_rules = in.string(wire::update_agent_profile::agent_rules),
        .tool_notes = in.string(wire::update_agent_profile::tool_notes),
        .quiet_hours_start = in.string(wire::update_agent_profile::quiet_hours_start),
        .quiet_hours_end = in.string(wire::update_agent_profile::quiet_hours_end),
    };
}

// The profile, or null when its row could not be made.
template <class Answer>
net::Response profile_answer(const std::optional<db::AgentProfile>& profile) {
    // The GET and PUT answers are separate wire types built from the same record, hence the
    // template parameter. Both branches are made json explicitly so that the conditional has one
    // type, and a missing profile becomes a null body instead of an error.
    return json_response(profile ? json(Answer(agent_profile_record(*profile))) : json(nullptr));
}

net::Response get_profile(const Parts& state) {
    auto profile = ProfileService(*state.store).read();
    // There are two layers here: the result says whether the store worked, and the optional inside
    // it says whether there is a profile. Just the first one leads to an error response.
    if (!profile) return core_error_response(profile.error());
    return profile_answer<answers::GetAgentProfileAnswer>(*profile);
}

net::Response update_profile(const Parts& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const BodyMembers in(*body);
    // Kept in a variable because its `name` is looked at again after the change has been stored.
    const db::AgentProfilePatch patch = profile_patch(in);
    auto profile = ProfileService(*state.store).change(patch);
    // Returning here on failure also skips the sync, so a name that was not stored does not start
    // one.
    if (!profile) return core_error_response(profile.error());
    // Any string name starts the sync, also an unchanged one.
    if (patch.name) sync_bot_identity_in_background(state.store, state.api_base_url);
    return profile_answer<answers::UpdateAgentProfileAnswer>(*profile);
}

}  // namespace

void register_profile_handlers(std::shared_ptr<db::Store> store, std::string api_base_url, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store), std::move(api_base_url)});
    // The handlers capture the shared pointer by value, which keeps the parts alive after this
    // function has returned.
    api.set("get_agent_profile", [state = shared](net::Request&) { return get_profile(*state); });
    api.set("update_agent_profile", [state = shared](net::Request& req) { return update_profile(*state, req); });
    api.set("personality_presets", [](net::Request&) { return personality_presets(); });
}

}  // namespace orvo::server
