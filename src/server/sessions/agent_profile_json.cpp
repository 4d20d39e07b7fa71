#include "server/sessions/agent_profile_json.h"

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

using nlohmann::json;

json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json agent_profile_json(const db::AgentProfile& p) {
    return json{
        {"agentRules", opt_text(p.agent_rules)},
        {"avatar", opt_text(p.avatar)},
        {"createdAt", p.created_at},
        {"creature", opt_text(p.creature)},
        {"customPersonality", opt_text(p.custom_personality)},
        {"emoji", opt_text(p.emoji)},
        {"emojiUsage", opt_text(p.emoji_usage)},
        {"formality", opt_text(p.formality)},
        {"id", p.id},
        {"name", p.name},
        {"personalityPreset", opt_text(p.personality_preset)},
        {"proactivity", opt_text(p.proactivity)},
        {"quietHoursEnd", p.quiet_hours_end},
        {"quietHoursStart", p.quiet_hours_start},
        {"responseLength", opt_text(p.response_length)},
        {"role", opt_text(p.role)},
        {"toolNotes", opt_text(p.tool_notes)},
        {"updatedAt", p.updated_at},
        {"vibe", opt_text(p.vibe)},
        {"voiceStyle", opt_text(p.voice_style)},
    };
}

json agent_profile_json(const std::optional<db::AgentProfile>& profile) {
    return profile ? agent_profile_json(*profile) : json(nullptr);
}

}  // namespace orvo::server
