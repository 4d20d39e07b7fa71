#include "db/profile_queries.h"

#include "core/json_record.h"
#include "core/json_write.h"
#include "core/uuid.h"
#include "db/query_calls.h"

namespace orvo::db {

DbResult<UserProfile> user_profile_from_row(const Row& row) {
    RowReader r(row);
    UserProfile p{
        .user_id = r.string(0),
        .display_name = r.opt_string(1),
        .bio = r.opt_string(2),
        .location = r.opt_string(3),
        .timezone = r.opt_string(4),
        .occupation = r.opt_string(5),
        .interests = r.opt_string(6),
        .communication_style = r.opt_string(7),
        .goals = r.opt_string(8),
        .context = r.opt_string(9),
        .onboarding_completed = r.opt_i64(10),
        .onboarding_step = r.opt_string(11),
        .created_at = r.i64(12),
        .updated_at = r.i64(13),
        .tool_permissions = r.opt_string(14),
        .terms_accepted_at = r.opt_i64(15),
        .account_type = r.opt_string(16),
        .approved_commands = r.opt_string(17),
    };
    return r.finish(std::move(p));
}

DbResult<UserPreferences> user_preferences_from_row(const Row& row) {
    RowReader r(row);
    UserPreferences p{
        .user_id = r.string(0),
        .email_notifications = r.i64(1),
        .marketing_emails = r.i64(2),
        .timezone = r.string(3),
        .language = r.string(4),
        .theme = r.string(5),
        .updated_at = r.i64(6),
        .inapp_notifications = r.i64(7),
    };
    return r.finish(std::move(p));
}

namespace {

// Steps 1 and 2 shared by the two profile writers: the local user's id, with
// its profile row present.
types::Result<std::string> ensure_local_profile(Connection& conn, const Store& store) {
    auto user_id = ensure_local_user(store);
    if (!user_id) return user_id;
    auto r = conn.execute(
        "INSERT OR IGNORE INTO user_profiles (user_id, created_at, updated_at) VALUES (?1, unixepoch(), unixepoch())",
        {*user_id});
    if (!r) return std::unexpected(db_error(r.error()));
    return user_id;
}

types::Result<void> set_profile_column(const Store& store, std::string_view sql, std::string_view value) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto user_id = ensure_local_profile(**conn, store);
    if (!user_id) return std::unexpected(std::move(user_id.error()));
    auto r = (*conn)->execute(sql, {value, *user_id});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

}  // namespace

types::Result<std::string> ensure_local_user(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    static const std::string pick = "SELECT id FROM users " + std::string(k_local_user_order) + " LIMIT 1";
    auto existing = (*conn)->query_opt(pick, {}, [](const Row& row) { return row.get_string(0); });
    if (!existing) return std::unexpected(db_error(existing.error()));
    if (*existing) return std::move(**existing);
    std::string id = core::new_uuid_v4();
    // The address is a constant of the statement; only the id is bound.
    auto r = (*conn)->execute(
        "INSERT INTO users (id, email, password_hash, name, role, created_at, updated_at) "
        "VALUES (?1, 'local-user@orvo.localhost', '', 'Local User', 'admin', strftime('%s','now'), "
        "strftime('%s','now'))",
        {id});
    if (!r) return std::unexpected(db_error(r.error()));
    return id;
}

namespace {

// The local user's id as a sub-query, for the readers that have no id.
const std::string& local_user_subquery() {
    static const std::string q = "(SELECT id FROM users " + std::string(k_local_user_order) + " LIMIT 1)";
    return q;
}

}  // namespace

types::Result<std::optional<UserProfile>> get_user_profile(const Store& store) {
    static const std::string sql = std::string(k_user_profile_select) + " WHERE user_id = " + local_user_subquery();
    return query_opt_on(store, sql, {}, user_profile_from_row);
}

types::Result<std::optional<UserPreferences>> get_user_preferences(const Store& store) {
    static const std::string sql = std::string(k_user_preferences_select) + " WHERE user_id = " + local_user_subquery();
    return query_opt_on(store, sql, {}, user_preferences_from_row);
}

types::Result<std::vector<std::string>> get_approved_commands(const Store& store) {
    auto profile = get_user_profile(store);
    if (!profile) return std::unexpected(std::move(profile.error()));
    std::string text = "[]";
    if (*profile && (*profile)->approved_commands) text = *(*profile)->approved_commands;
    auto list = core::read_json<std::vector<std::string>>(text);
    if (!list) return std::vector<std::string>{};
    return std::move(*list);
}

std::string approved_commands_json(const std::vector<std::string>& commands) {
    std::string out = "[";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i) out.push_back(',');
        core::append_json_string(out, commands[i]);
    }
    out.push_back(']');
    return out;
}

types::Result<void> set_approved_commands(const Store& store, const std::vector<std::string>& commands) {
    return set_profile_column(store,
                              "UPDATE user_profiles SET approved_commands = ?1, updated_at = unixepoch() "
                              "WHERE user_id = ?2",
                              approved_commands_json(commands));
}

types::Result<void> set_tool_permissions(const Store& store, std::string_view permissions_json) {
    return set_profile_column(store,
                              "UPDATE user_profiles SET tool_permissions = ?1, updated_at = unixepoch() "
                              "WHERE user_id = ?2",
                              permissions_json);
}

types::Result<void> insert_refresh_token(const Store& store, std::string_view id, std::string_view user_id,
                                         std::string_view token_hash, std::int64_t expires_at) {
    return execute_on(store,
                      "INSERT INTO refresh_tokens (id, user_id, token_hash, expires_at) VALUES (?1, ?2, ?3, ?4)",
                      {id, user_id, token_hash, expires_at});
}

// ---- agent profile ----

DbResult<AgentProfile> agent_profile_from_row(const Row& row) {
    RowReader r(row);
    AgentProfile p{
        .id = r.i64("id"),
        .name = r.string("name"),
        .personality_preset = r.opt_string("personality_preset"),
        .custom_personality = r.opt_string("custom_personality"),
        .voice_style = r.opt_string("voice_style"),
        .response_length = r.opt_string("response_length"),
        .emoji_usage = r.opt_string("emoji_usage"),
        .formality = r.opt_string("formality"),
        .proactivity = r.opt_string("proactivity"),
        .created_at = r.i64("created_at"),
        .updated_at = r.i64("updated_at"),
        .emoji = r.opt_string("emoji"),
        .creature = r.opt_string("creature"),
        .vibe = r.opt_string("vibe"),
        .avatar = r.opt_string("avatar"),
        .agent_rules = r.opt_string("agent_rules"),
        .tool_notes = r.opt_string("tool_notes"),
        .role = r.opt_string("role"),
        .quiet_hours_start = r.string("quiet_hours_start"),
        .quiet_hours_end = r.string("quiet_hours_end"),
    };
    return r.finish(std::move(p));
}

types::Result<std::optional<AgentProfile>> get_agent_profile(const Store& store) {
    return query_opt_on(store,
                        "SELECT id, name, personality_preset, custom_personality, voice_style, response_length, "
                        "emoji_usage, formality, proactivity, created_at, updated_at, emoji, creature, vibe, avatar, "
                        "agent_rules, tool_notes, role, quiet_hours_start, quiet_hours_end "
                        "FROM agent_profile WHERE id = 1",
                        {}, agent_profile_from_row);
}

types::Result<void> ensure_agent_profile(const Store& store) {
    return execute_on(store,
                      "INSERT INTO agent_profile (id, name, created_at, updated_at) "
                      "VALUES (1, 'Orvo', unixepoch(), unixepoch()) ON CONFLICT(id) DO NOTHING",
                      {});
}

types::Result<void> update_agent_profile(const Store& store, const AgentProfilePatch& p) {
    return execute_on(store,
                      "UPDATE agent_profile SET name = COALESCE(?1, name), "
                      "personality_preset = COALESCE(?2, personality_preset), "
                      "custom_personality = COALESCE(?3, custom_personality), "
                      "voice_style = COALESCE(?4, voice_style), response_length = COALESCE(?5, response_length), "
                      "emoji_usage = COALESCE(?6, emoji_usage), formality = COALESCE(?7, formality), "
                      "proactivity = COALESCE(?8, proactivity), emoji = COALESCE(?9, emoji), "
                      "creature = COALESCE(?10, creature), vibe = COALESCE(?11, vibe), role = COALESCE(?12, role), "
                      "avatar = COALESCE(?13, avatar), agent_rules = COALESCE(?14, agent_rules), "
                      "tool_notes = COALESCE(?15, tool_notes), "
                      "quiet_hours_start = COALESCE(?16, quiet_hours_start), "
                      "quiet_hours_end = COALESCE(?17, quiet_hours_end), updated_at = unixepoch() WHERE id = 1",
                      {p.name, p.personality_preset, p.custom_personality, p.voice_style, p.response_length,
                       p.emoji_usage, p.formality, p.proactivity, p.emoji, p.creature, p.vibe, p.role, p.avatar,
                       p.agent_rules, p.tool_notes, p.quiet_hours_start, p.quiet_hours_end});
}

}  // namespace orvo::db
