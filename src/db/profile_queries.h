#pragma once
// The local user, the user's profile and preferences, refresh tokens, and
// the single-row agent profile.
//
// The desktop installation has one local user: `ensure_local_user` hands out
// its id, creating a local administrator on an empty `users` table.
// Time stamps are integer Unix seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// The placeholder address of the local user: a reserved, non-routable
// domain, so it can never collide with a real account.
inline constexpr std::string_view k_local_user_email = "local-user@orvo.localhost";

// One `user_profiles` row, read by position in table order.
struct UserProfile {
    std::string user_id;
    std::optional<std::string> display_name;
    std::optional<std::string> bio;
    std::optional<std::string> location;
    std::optional<std::string> timezone;
    std::optional<std::string> occupation;
    std::optional<std::string> interests;
    std::optional<std::string> communication_style;
    std::optional<std::string> goals;
    std::optional<std::string> context;
    std::optional<std::int64_t> onboarding_completed;
    std::optional<std::string> onboarding_step;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> tool_permissions;  // JSON text as stored
    std::optional<std::int64_t> terms_accepted_at;
    std::optional<std::string> account_type;
    std::optional<std::string> approved_commands;  // JSON text as stored

    bool operator==(const UserProfile&) const = default;
};

// One `user_preferences` row, read by position in table order.
struct UserPreferences {
    std::string user_id;
    std::int64_t email_notifications = 0;
    std::int64_t marketing_emails = 0;
    std::string timezone;
    std::string language;
    std::string theme;
    std::int64_t updated_at = 0;
    std::int64_t inapp_notifications = 0;

    bool operator==(const UserPreferences&) const = default;
};

DbResult<UserProfile> user_profile_from_row(const Row& row);
DbResult<UserPreferences> user_preferences_from_row(const Row& row);
// The columns of the two records in field order, without a condition.
inline constexpr std::string_view k_user_profile_select =
    "SELECT user_id, display_name, bio, location, timezone, occupation, interests, communication_style, goals, "
    "context, onboarding_completed, onboarding_step, created_at, updated_at, tool_permissions, terms_accepted_at, "
    "account_type, approved_commands FROM user_profiles";
inline constexpr std::string_view k_user_preferences_select =
    "SELECT user_id, email_notifications, marketing_emails, timezone, language, theme, updated_at, "
    "inapp_notifications FROM user_preferences";

// Which row of `users` is the local user: the built-in administrator
// (role admin, no password) when there is one, else the oldest account.
inline constexpr std::string_view k_local_user_order =
    "ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid";

// The local user's id (chosen by k_local_user_order), creating the built-in
// administrator on an empty `users` table. The server calls it once at
// start-up and keeps the id.
types::Result<std::string> ensure_local_user(const Store& store);
// The local user's profile / preferences row; none when the user or the
// row does not exist (nothing is created).
types::Result<std::optional<UserProfile>> get_user_profile(const Store& store);
types::Result<std::optional<UserPreferences>> get_user_preferences(const Store& store);
// The approved shell-command patterns; an empty list when there is no
// profile, or the stored text is not a JSON array of strings.
types::Result<std::vector<std::string>> get_approved_commands(const Store& store);
// Replaces the whole list (of the local user's profile, created if missing).
types::Result<void> set_approved_commands(const Store& store, const std::vector<std::string>& commands);
// Stores the permissions text unchanged.
types::Result<void> set_tool_permissions(const Store& store, std::string_view permissions_json);
types::Result<void> insert_refresh_token(const Store& store, std::string_view id, std::string_view user_id,
                                         std::string_view token_hash, std::int64_t expires_at);

// The compact JSON array of strings `set_approved_commands` stores.
std::string approved_commands_json(const std::vector<std::string>& commands);

// ---- agent profile (the row with id 1) ----

struct AgentProfile {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> personality_preset;
    std::optional<std::string> custom_personality;
    std::optional<std::string> voice_style;
    std::optional<std::string> response_length;
    std::optional<std::string> emoji_usage;
    std::optional<std::string> formality;
    std::optional<std::string> proactivity;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> emoji;
    std::optional<std::string> creature;
    std::optional<std::string> vibe;
    std::optional<std::string> avatar;
    std::optional<std::string> agent_rules;
    std::optional<std::string> tool_notes;
    std::optional<std::string> role;
    std::string quiet_hours_start;
    std::string quiet_hours_end;

    bool operator==(const AgentProfile&) const = default;
};

// The patch of `update_agent_profile`: an absent field keeps its column.
struct AgentProfilePatch {
    std::optional<std::string> name;
    std::optional<std::string> personality_preset;
    std::optional<std::string> custom_personality;
    std::optional<std::string> voice_style;
    std::optional<std::string> response_length;
    std::optional<std::string> emoji_usage;
    std::optional<std::string> formality;
    std::optional<std::string> proactivity;
    std::optional<std::string> emoji;
    std::optional<std::string> creature;
    std::optional<std::string> vibe;
    std::optional<std::string> role;
    std::optional<std::string> avatar;
    std::optional<std::string> agent_rules;
    std::optional<std::string> tool_notes;
    std::optional<std::string> quiet_hours_start;
    std::optional<std::string> quiet_hours_end;
};

DbResult<AgentProfile> agent_profile_from_row(const Row& row);
types::Result<std::optional<AgentProfile>> get_agent_profile(const Store& store);
types::Result<void> ensure_agent_profile(const Store& store);
types::Result<void> update_agent_profile(const Store& store, const AgentProfilePatch& patch);

}  // namespace orvo::db
