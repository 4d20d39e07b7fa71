#include "server/sessions/agent_profile_json.h"

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

}  // namespace

wire::answers::AgentProfile agent_profile_record(const db::AgentProfile& p) {
    return wire::answers::AgentProfile{
        .agent_rules = text(p.agent_rules),
        .avatar = text(p.avatar),
        .created_at = p.created_at,
        .creature = text(p.creature),
        .custom_personality = p.custom_personality ? nlohmann::json(*p.custom_personality) : nlohmann::json(nullptr),
        .emoji = text(p.emoji),
        .emoji_usage = text(p.emoji_usage),
        .formality = text(p.formality),
        .id = p.id,
        .name = p.name,
        .personality_preset = text(p.personality_preset),
        .proactivity = text(p.proactivity),
        .quiet_hours_end = p.quiet_hours_end,
        .quiet_hours_start = p.quiet_hours_start,
        .response_length = text(p.response_length),
        .role = p.role,
        .tool_notes = text(p.tool_notes),
        .updated_at = p.updated_at,
        .vibe = text(p.vibe),
        .voice_style = text(p.voice_style),
    };
}

}  // namespace orvo::server
