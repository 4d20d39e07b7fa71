#pragma once
// The JSON form of the agent profile (row 1 of `agent_profile`), as the
// profile routes and the first-run personality routes answer it: twenty
// members held sorted by name, an absent text as null; no profile is null.
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "db/profile_queries.h"

namespace orvo::server {

// {"agentRules", "avatar", "createdAt", "creature", "customPersonality",
// "emoji", "emojiUsage", "formality", "id", "name", "personalityPreset",
// "proactivity", "quietHoursEnd", "quietHoursStart", "responseLength",
// "role", "toolNotes", "updatedAt", "vibe", "voiceStyle"}.
nlohmann::json agent_profile_json(const db::AgentProfile& profile);
// The same, or null for no profile.
nlohmann::json agent_profile_json(const std::optional<db::AgentProfile>& profile);

}  // namespace orvo::server
