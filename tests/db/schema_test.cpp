// The schema a fresh database has after every migration, compared table by
// table with the shape each table is meant to have: columns (type, NOT NULL,
// default, primary key), indexes, unique constraints, foreign keys, checks
// and triggers. The expected shapes below are written from the table
// definitions, not read back from the migration files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "db_test_util.h"

namespace orvo::db::test {
namespace {

// Columns: "name TYPE [nn] [pk|pkN] [= default]" separated by "|".
// Indexes: "name [unique] (col, col desc) [partial]".
// Uniques: the column lists of UNIQUE constraints, "(a, b)".
// Foreign keys: "col -> table(col) [cascade|set null]".
struct TableSpec {
    const char* name;
    // The order of the columns counts, because they are compared by position with the order in the
    // database. A column added by ALTER TABLE ADD COLUMN lands at the end of its table, so it
    // belongs at the end of this string, whatever group it seems to fit.
    const char* columns;
    // Compared as a set, so the order of the entries is free. The text of each entry must match
    // what actual_indexes builds, down to the single spaces and the ", " between columns.
    std::vector<const char*> indexes;
    // Only the column list is written here. SQLite makes up the names of the indexes behind these
    // constraints, so those names are not compared.
    std::vector<const char*> uniques;
    // An entry with no action stands for NO ACTION on delete. Actions on update are not read from
    // the database, so they cannot be stated here.
    std::vector<const char*> fks;
};

// The list is shared by the tests for table names, for table shapes and for empty tables. A new
// table needs an entry here and a higher total in the first test. If migrations put rows in it, it
// also needs a place in the seeded set of the last test.
const std::vector<TableSpec>& expected_tables() {
    // Built on the first call and kept until the program ends. The pieces of a column string are
    // joined by the compiler, so the "|" at the end of a piece is what separates its last column
    // from the first one of the next piece. A default keeps its SQL quotes: "role TEXT nn =
    // 'user'" means the default text 'user' with the quotes, and "= ''" means an empty string,
    // which differs from no default at all.
    static const std::vector<TableSpec> tables = {
        // ---- users, profiles and preferences ----
        {"users",
         "id TEXT pk | email TEXT nn | password_hash TEXT nn | name TEXT nn = '' | avatar_url TEXT |"
         "email_verified INTEGER nn = 0 | email_verify_token TEXT | email_verify_expires INTEGER |"
         "password_reset_token TEXT | password_reset_expires INTEGER |"
         "created_at INTEGER nn = (strftime('%s', 'now')) | updated_at INTEGER nn = (strftime('%s', 'now')) |"
         "role TEXT nn = 'user' | token_generation INTEGER nn = 0",
         {"idx_users_email (email)", "idx_users_role (role)"},
         {"(email)"},
         {}},
        {"user_preferences",
         "user_id TEXT pk | email_notifications INTEGER nn = 1 | marketing_emails INTEGER nn = 0 |"
         "timezone TEXT nn = 'UTC' | language TEXT nn = 'en' | theme TEXT nn = 'system' |"
         "updated_at INTEGER nn = (strftime('%s', 'now')) | inapp_notifications INTEGER nn = 1",
         {},
         {},
         {"user_id -> users(id) cascade"}},
        {"refresh_tokens",
         "id TEXT pk | user_id TEXT nn | token_hash TEXT nn | expires_at INTEGER nn |"
         "created_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_refresh_tokens_user_id (user_id)", "idx_refresh_tokens_expires (expires_at)"},
         {"(token_hash)"},
         {"user_id -> users(id) cascade"}},
        {"user_profiles",
         "user_id TEXT pk | display_name TEXT | bio TEXT | location TEXT | timezone TEXT | occupation TEXT |"
         "interests TEXT | communication_style TEXT | goals TEXT | context TEXT |"
         "onboarding_completed INTEGER = 0 | onboarding_step TEXT | created_at INTEGER nn | updated_at INTEGER nn |"
         "tool_permissions TEXT = '{}' | terms_accepted_at INTEGER | account_type TEXT |"
         "approved_commands TEXT = '[]'",
         {},
         {},
         {"user_id -> users(id) cascade"}},
        {"leads",
         "id TEXT pk | email TEXT nn | name TEXT | source TEXT | status TEXT nn = 'pending' | metadata TEXT |"
         "created_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_leads_email (email)", "idx_leads_status (status)"},
         {"(email)"},
         {}},

        // ---- agent profile and presets ----
        {"agent_profile",
         "id INTEGER pk | name TEXT nn = 'Orvo' | personality_preset TEXT = 'balanced' | custom_personality TEXT |"
         "voice_style TEXT = 'neutral' | response_length TEXT = 'adaptive' | emoji_usage TEXT = 'moderate' |"
         "formality TEXT = 'adaptive' | proactivity TEXT = 'moderate' | created_at INTEGER nn |"
         "updated_at INTEGER nn | emoji TEXT = '' | creature TEXT = '' | vibe TEXT = '' | avatar TEXT = '' |"
         "agent_rules TEXT = '' | tool_notes TEXT = '' | role TEXT | quiet_hours_start TEXT nn = '' |"
         "quiet_hours_end TEXT nn = ''",
         {},
         {},
         {}},
        {"personality_presets",
         "id TEXT pk | name TEXT nn | description TEXT | system_prompt TEXT nn | icon TEXT |"
         "display_order INTEGER = 0",
         {},
         {},
         {}},

        // ---- surfaces and notifications ----
        {"a2ui_surfaces",
         "id TEXT pk | agent_id TEXT nn | view_id TEXT nn | surface_type TEXT nn = 'panel' | components TEXT |"
         "data_model TEXT | window_geometry TEXT | is_active INTEGER nn = 1 |"
         "created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch()) | catalog_id TEXT |"
         "theme TEXT",
         {"idx_a2ui_surfaces_agent (agent_id)", "idx_a2ui_surfaces_agent_view unique (agent_id, view_id)"},
         {},
         {"agent_id -> agents(id) cascade"}},
        {"notifications",
         "id TEXT pk | user_id TEXT nn | type TEXT nn | title TEXT nn | body TEXT | action_url TEXT | icon TEXT |"
         "read_at INTEGER | created_at INTEGER nn = (strftime('%s', 'now')) | agent_id TEXT",
         {"idx_notifications_user (user_id)", "idx_notifications_user_unread (user_id, read_at)",
          "idx_notifications_created (created_at desc)"},
         {},
         {"user_id -> users(id) cascade"}},

        // ---- settings row and account-side tables ----
        {"settings",
         "id INTEGER pk | auto_install_deps INTEGER nn = 0 | auto_approve_read INTEGER nn = 1 |"
         "auto_approve_write INTEGER nn = 0 | auto_approve_bash INTEGER nn = 0 |"
         "heartbeat_interval_minutes INTEGER nn = 30 | comm_enabled INTEGER nn = 0 | comm_plugin TEXT nn = '' |"
         "developer_mode INTEGER nn = 0 | updated_at INTEGER nn = (strftime('%s', 'now')) |"
         "auto_update INTEGER nn = 1 |"
         "auto_update_artifacts TEXT nn = '{\"agents\":true,\"skills\":true,\"plugins\":true,\"check_interval_hours\":6}' |"
         "full_access INTEGER nn = 0",
         {},
         {},
         {}},
        {"error_logs",
         "id INTEGER pk | timestamp DATETIME nn = (unixepoch()) | level TEXT nn | module TEXT nn | message TEXT nn |"
         "stacktrace TEXT | context TEXT | resolved INTEGER nn = 0",
         {"idx_error_logs_timestamp (timestamp desc)", "idx_error_logs_level (level)"},
         {},
         {}},
        {"dev_sideloaded_apps", "app_id TEXT pk | path TEXT nn | loaded_at INTEGER nn = (strftime('%s', 'now'))", {}, {},
         {}},
        {"referral_codes",
         "id TEXT pk | user_id TEXT nn | code TEXT nn | created_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_referral_codes_user_id (user_id)", "idx_referral_codes_code (code)"},
         {"(user_id)", "(code)"},
         {"user_id -> users(id) cascade"}},
        {"referral_signups",
         "id TEXT pk | referrer_user_id TEXT nn | referee_user_id TEXT | referee_email TEXT |"
         "referral_code TEXT nn | referrer_tokens_awarded INTEGER nn = 3000000 |"
         "referee_tokens_awarded INTEGER nn = 1000000 | tokens_expire_at INTEGER nn | status TEXT nn = 'pending' |"
         "activated_at INTEGER | created_at INTEGER nn = (strftime('%s', 'now')) |"
         "updated_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_referral_signups_referrer (referrer_user_id)", "idx_referral_signups_referee (referee_user_id)",
          "idx_referral_signups_email (referee_email)", "idx_referral_signups_status (status)",
          "idx_referral_signups_expires (tokens_expire_at)"},
         {},
         {"referrer_user_id -> users(id) cascade", "referee_user_id -> users(id) cascade",
          "referral_code -> referral_codes(code)"}},
        {"token_balances",
         "id TEXT pk | user_id TEXT nn | balance INTEGER nn = 0 | total_earned INTEGER nn = 0 |"
         "total_used INTEGER nn = 0 | expires_at INTEGER | created_at INTEGER nn = (strftime('%s', 'now')) |"
         "updated_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_token_balances_user_id unique (user_id)", "idx_token_balances_expires (expires_at)"},
         {},
         {"user_id -> users(id) cascade"}},
        {"token_transactions",
         "id TEXT pk | user_id TEXT nn | amount INTEGER nn | type TEXT nn | referral_signup_id TEXT |"
         "description TEXT | balance_after INTEGER nn | expires_at INTEGER |"
         "created_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_token_transactions_user_id (user_id)", "idx_token_transactions_type (type)",
          "idx_token_transactions_created (created_at)"},
         {},
         {"user_id -> users(id) cascade", "referral_signup_id -> referral_signups(id)"}},
        {"referral_leaderboard",
         "user_id TEXT pk | user_name TEXT nn | total_referrals INTEGER nn = 0 | activated_referrals INTEGER nn = 0 |"
         "total_tokens_earned INTEGER nn = 0 | rank INTEGER | updated_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_referral_leaderboard_rank (rank)", "idx_referral_leaderboard_referrals (total_referrals desc)"},
         {},
         {"user_id -> users(id) cascade"}},
        {"oauth_connections",
         "id TEXT pk | user_id TEXT nn | provider TEXT nn | provider_user_id TEXT nn | email TEXT | name TEXT |"
         "avatar_url TEXT | access_token TEXT | refresh_token TEXT | expires_at INTEGER |"
         "created_at INTEGER nn = (strftime('%s', 'now')) | updated_at INTEGER nn = (strftime('%s', 'now'))",
         {"idx_oauth_user (user_id)", "idx_oauth_provider (provider, provider_user_id)"},
         {"(provider, provider_user_id)"},
         {"user_id -> users(id) cascade"}},

        // ---- provider credentials and models ----
        {"auth_profiles",
         "id TEXT pk | name TEXT nn | provider TEXT nn | api_key TEXT nn | model TEXT | base_url TEXT |"
         "priority INTEGER = 0 | is_active INTEGER = 1 | cooldown_until INTEGER | last_used_at INTEGER |"
         "usage_count INTEGER = 0 | error_count INTEGER = 0 | metadata TEXT | created_at INTEGER nn |"
         "updated_at INTEGER nn | auth_type TEXT = 'api_key'",
         {"idx_auth_profiles_provider (provider, is_active)",
          "idx_auth_profiles_priority (provider, priority desc, is_active)",
          "idx_auth_profiles_auth_type (provider, auth_type, priority desc, is_active)"},
         {},
         {}},
        {"provider_models",
         "id TEXT pk | provider TEXT nn | model_id TEXT nn | display_name TEXT nn | is_active INTEGER = 1 |"
         "is_default INTEGER = 0 | context_window INTEGER | input_price REAL | output_price REAL |"
         "capabilities TEXT | kind TEXT | preferred INTEGER = 0 | seeded_version TEXT | created_at INTEGER nn |"
         "updated_at INTEGER nn",
         {"idx_provider_models_provider (provider, is_active)", "idx_provider_models_default (provider, is_default)"},
         {"(provider, model_id)"},
         {}},

        // ---- entity configuration ----
        {"entity_config",
         "id INTEGER pk | entity_type TEXT nn | entity_id TEXT nn | heartbeat_enabled INTEGER |"
         "heartbeat_interval_minutes INTEGER | heartbeat_content TEXT | heartbeat_window_start TEXT |"
         "heartbeat_window_end TEXT | permissions TEXT | resource_grants TEXT | model_preference TEXT |"
         "personality_snippet TEXT | created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch()) |"
         "allowed_paths TEXT | pinned INTEGER = 0 | multi_chat INTEGER = 0 | last_heartbeat_at TEXT |"
         "operation_policy TEXT | learning_mode TEXT",
         {},
         {"(entity_type, entity_id)"},
         {}},

        // ---- memory chunks and embeddings ----
        {"memory_chunks",
         "id INTEGER pk | memory_id INTEGER | chunk_index INTEGER nn | text TEXT nn | source TEXT = 'memory' |"
         "path TEXT = '' | start_char INTEGER = 0 | end_char INTEGER = 0 | model TEXT = '' |"
         "user_id TEXT nn = '' | created_at DATETIME = CURRENT_TIMESTAMP",
         {"idx_memory_chunks_memory_id (memory_id)", "idx_memory_chunks_model (model)",
          "idx_memory_chunks_source (source)", "idx_memory_chunks_user_id (user_id)"},
         {},
         {"memory_id -> memories(id) cascade"}},
        {"memory_embeddings",
         "id INTEGER pk | chunk_id INTEGER | model TEXT nn | dimensions INTEGER nn | embedding BLOB nn |"
         "created_at DATETIME = CURRENT_TIMESTAMP",
         {"idx_memory_embeddings_chunk (chunk_id)"},
         {},
         {"chunk_id -> memory_chunks(id) cascade"}},
        {"embedding_cache",
         "content_hash TEXT pk | embedding BLOB nn | model TEXT nn | dimensions INTEGER nn |"
         "created_at DATETIME = CURRENT_TIMESTAMP",
         {},
         {},
         {}},

        // ---- memories, sessions and chats ----
        {"memories",
         "id INTEGER pk | namespace TEXT nn = 'default' | key TEXT nn | value TEXT nn | tags TEXT | metadata TEXT |"
         "created_at DATETIME = CURRENT_TIMESTAMP | updated_at DATETIME = CURRENT_TIMESTAMP |"
         "accessed_at DATETIME = CURRENT_TIMESTAMP | access_count INTEGER = 0 | user_id TEXT nn = ''",
         {"idx_memories_namespace (namespace)", "idx_memories_key (key)", "idx_memories_tags (tags)",
          "idx_memories_user_id (user_id)", "idx_memories_namespace_key_user unique (namespace, key, user_id)"},
         {},
         {}},
        {"memory_scope_activity",
         "user_id TEXT pk | write_events INTEGER nn = 0 | last_write_at DATETIME | last_consolidated_at DATETIME", {},
         {}, {}},
        {"sessions",
         "id TEXT pk | name TEXT | scope TEXT = 'global' | scope_id TEXT | summary TEXT | token_count INTEGER = 0 |"
         "message_count INTEGER = 0 | last_compacted_at INTEGER | metadata TEXT | created_at INTEGER nn |"
         "updated_at INTEGER nn | compaction_count INTEGER = 0 | memory_flush_at INTEGER |"
         "memory_flush_compaction_count INTEGER | send_policy TEXT = 'allow' | model_override TEXT |"
         "provider_override TEXT | auth_profile_override TEXT | auth_profile_override_source TEXT |"
         "verbose_level TEXT | custom_label TEXT | last_embedded_message_id INTEGER = 0 | active_task TEXT |"
         "last_summarized_count INTEGER = 0 | work_tasks TEXT | active_chat_id TEXT",
         {"idx_sessions_scope unique (name, scope, scope_id)"},
         {},
         {}},
        {"chats",
         "id TEXT pk | title TEXT nn = 'New Chat' | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch()) | user_id TEXT | session_name TEXT | title_custom INTEGER nn = 0 |"
         "message_count INTEGER nn = 0",
         {"idx_chats_updated_at (updated_at desc)", "idx_chats_user_id (user_id)",
          "idx_chats_session_name (session_name, updated_at desc)"},
         {},
         {}},
        {"chat_messages",
         "id TEXT pk | chat_id TEXT nn | role TEXT nn | content TEXT nn | metadata TEXT |"
         "created_at INTEGER nn = (unixepoch()) | day_marker TEXT | tool_calls TEXT | tool_results TEXT |"
         "token_estimate INTEGER | is_compacted INTEGER = 0",
         {"idx_chat_messages_chat_id (chat_id)", "idx_chat_messages_created_at (created_at)",
          "idx_chat_messages_day (chat_id, day_marker)",
          "idx_chat_messages_chat_created (chat_id, created_at desc, id desc)",
          "idx_chat_messages_preview (chat_id, created_at)"},
         {},
         {"chat_id -> chats(id) cascade"}},
        {"queued_chat_messages",
         "id TEXT pk | session_key TEXT nn | user_id TEXT nn = '' | content TEXT nn | metadata TEXT |"
         "created_at INTEGER nn = (unixepoch())",
         {},
         {},
         {}},

        // ---- event de-duplication, tasks, writes ----
        {"event_dedup", "fingerprint TEXT pk | source TEXT nn = '' | created_at INTEGER nn = (unixepoch())",
         {"idx_event_dedup_created_at (created_at)"}, {}, {}},
        {"pending_tasks",
         "id TEXT pk | task_type TEXT nn | status TEXT nn = 'pending' | session_key TEXT nn | user_id TEXT |"
         "prompt TEXT nn | system_prompt TEXT | description TEXT | lane TEXT = 'main' | priority INTEGER = 0 |"
         "attempts INTEGER = 0 | max_attempts INTEGER = 3 | last_error TEXT | created_at INTEGER nn |"
         "started_at INTEGER | completed_at INTEGER | parent_task_id TEXT | output TEXT | list_id TEXT |"
         "seq INTEGER = 0 | tokens_input INTEGER = 0 | tokens_output INTEGER = 0 | metadata TEXT",
         {"idx_pending_tasks_status (status)", "idx_pending_tasks_lane (lane, status)",
          "idx_pending_tasks_user (user_id, status)", "idx_pending_tasks_parent (parent_task_id)",
          "idx_pending_tasks_list (list_id, seq)"},
         {},
         {"parent_task_id -> pending_tasks(id) set null"}},
        {"pending_writes",
         "id TEXT pk | agent_id TEXT nn | kind TEXT nn | action TEXT nn | target TEXT nn | content TEXT |"
         "gist TEXT nn | target_hash TEXT nn = '' | status TEXT nn = 'pending' |"
         "created_at INTEGER nn = (unixepoch()) | resolved_at INTEGER",
         {"idx_pending_writes_status (status, created_at)"},
         {},
         {}},

        // ---- agents, advisors and commander ----
        {"agents",
         "id TEXT pk | kind TEXT | name TEXT nn | description TEXT nn | agent_md TEXT nn | frontmatter TEXT nn |"
         "pricing_model TEXT | pricing_cost REAL | is_enabled INTEGER nn = 1 |"
         "installed_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch()) | qapp_path TEXT |"
         "input_values TEXT nn = '{}' | is_app INTEGER nn = 0 | app_ui_path TEXT | app_binary_path TEXT |"
         "app_window_config TEXT | soul TEXT | rules TEXT | handle TEXT | color TEXT |"
         "kinn_exposed INTEGER nn = 0 | kinn_agent_id TEXT | kinn_conv_id TEXT | department TEXT |"
         "voice TEXT nn = ''",
         {"idx_roles_kind (kind)", "idx_agents_name (name)", "idx_agents_folded_name (<expr>, installed_at)"},
         {},
         {}},
        {"agent_workflows",
         "id INTEGER pk | agent_id TEXT nn | binding_name TEXT nn | workflow_ref TEXT nn = '' | workflow_id TEXT |"
         "trigger_type TEXT nn | trigger_config TEXT nn | description TEXT | inputs TEXT |"
         "is_active INTEGER nn = 1 | last_fired TEXT | emit TEXT | activities TEXT | connections TEXT",
         {"idx_role_workflows_role (agent_id)", "idx_agent_workflows_agent_id (agent_id)",
          "idx_agent_workflows_unique unique (agent_id, binding_name)"},
         {"(agent_id, binding_name)"},
         {"agent_id -> agents(id) cascade"}},
        {"advisors",
         "id INTEGER pk | name TEXT nn | role TEXT nn = 'general' | description TEXT nn = '' |"
         "priority INTEGER nn = 10 | enabled INTEGER nn = 1 | memory_access INTEGER nn = 0 | persona TEXT nn = '' |"
         "timeout_seconds INTEGER nn = 30 | created_at INTEGER nn = (strftime('%s', 'now')) |"
         "updated_at INTEGER nn = (strftime('%s', 'now'))",
         {},
         {"(name)"},
         {}},
        {"commander_teams",
         "id TEXT pk | name TEXT nn | color TEXT nn = '#6366f1' | position_x REAL nn = 0 | position_y REAL nn = 0 |"
         "created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {},
         {},
         {}},
        {"commander_team_members", "team_id TEXT nn pk1 | agent_id TEXT nn pk2", {}, {},
         {"team_id -> commander_teams(id) cascade"}},
        {"commander_node_positions",
         "node_id TEXT pk | position_x REAL nn = 0 | position_y REAL nn = 0 | updated_at INTEGER nn = (unixepoch())",
         {}, {}, {}},
        {"commander_edges",
         "id TEXT pk | source_node_id TEXT nn | target_node_id TEXT nn | edge_type TEXT nn = 'reports_to' |"
         "label TEXT nn = '' | created_at INTEGER nn = (unixepoch())",
         {}, {}, {}},

        // ---- artifact updates, channel bindings, plugin accounts ----
        {"artifact_update_prefs",
         "artifact_id TEXT nn pk1 | artifact_type TEXT nn pk2 | auto_update INTEGER nn = 1 |"
         "local_version TEXT nn = '' | remote_version TEXT nn = '' | last_checked_at INTEGER nn = 0 |"
         "update_available INTEGER nn = 0 | name TEXT",
         {},
         {},
         {}},
        {"artifact_update_history",
         "id INTEGER pk | artifact_id TEXT nn | artifact_type TEXT nn | name TEXT nn = '' |"
         "from_version TEXT nn = '' | to_version TEXT nn = '' | status TEXT nn | detail TEXT nn = '' |"
         "applied_at INTEGER nn = (unixepoch())",
         {"idx_artifact_update_history_applied (applied_at desc)"},
         {},
         {}},
        {"channel_bindings",
         "agent_id TEXT nn pk1 | plugin_slug TEXT nn pk2 | is_enabled INTEGER nn = 1 |"
         "created_at TEXT nn = (datetime('now')) | config TEXT nn = '{}'",
         {},
         {},
         {}},
        {"plugin_account_profiles",
         "id TEXT pk | agent_id TEXT nn | plugin_slug TEXT nn | account_label TEXT nn | config_dir TEXT nn |"
         "is_primary INTEGER nn = 0 | created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch()) |"
         "needs_reauth INTEGER nn = 0 | reauth_notified INTEGER nn = 0",
         {"idx_plugin_account_profiles_agent (agent_id, plugin_slug)"},
         {"(agent_id, plugin_slug, account_label)"},
         {}},

        // ---- plugins and channels ----
        {"plugin_registry",
         "id TEXT pk | name TEXT nn | plugin_type TEXT nn = 'comm' | display_name TEXT nn = '' |"
         "description TEXT nn = '' | icon TEXT nn = '' | version TEXT nn = '0.0.0' | is_enabled INTEGER nn = 0 |"
         "is_installed INTEGER nn = 1 | settings_manifest TEXT nn = '{}' |"
         "connection_status TEXT nn = 'disconnected' | last_connected_at INTEGER | last_error TEXT |"
         "metadata TEXT nn = '{}' | created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch()) |"
         "slug TEXT nn = '' | author TEXT nn = '' | source TEXT nn = 'installed' | binary_path TEXT nn = '' |"
         "manifest_hash TEXT nn = '' | signature_status TEXT nn = 'unverified'",
         {"idx_plugin_registry_type (plugin_type)", "idx_plugin_registry_enabled (is_enabled)",
          "idx_plugin_registry_slug unique (slug) partial"},
         {"(name)"},
         {}},
        {"plugin_settings",
         "id TEXT pk | plugin_id TEXT nn | setting_key TEXT nn | setting_value TEXT nn = '' |"
         "is_secret INTEGER nn = 0 | created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {"idx_plugin_settings_plugin (plugin_id)"},
         {"(plugin_id, setting_key)"},
         {"plugin_id -> plugin_registry(id) cascade"}},
        {"channels",
         "id TEXT pk | name TEXT nn | channel_type TEXT nn | is_enabled INTEGER = 1 |"
         "connection_status TEXT = 'disconnected' | last_connected_at INTEGER | last_error TEXT |"
         "message_count INTEGER = 0 | created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {"idx_channels_type (channel_type)", "idx_channels_enabled (is_enabled)"},
         {},
         {}},
        {"channel_credentials",
         "id TEXT pk | channel_id TEXT nn | credential_key TEXT nn | credential_value TEXT nn |"
         "created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {"idx_channel_creds_channel (channel_id)"},
         {"(channel_id, credential_key)"},
         {"channel_id -> channels(id) cascade"}},
        {"channel_config",
         "id TEXT pk | channel_id TEXT nn | config_key TEXT nn | config_value TEXT nn |"
         "created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {"idx_channel_config_channel (channel_id)"},
         {"(channel_id, config_key)"},
         {"channel_id -> channels(id) cascade"}},
        {"channel_registry",
         "id TEXT pk | name TEXT nn | description TEXT | icon TEXT | setup_instructions TEXT |"
         "required_credentials TEXT | optional_credentials TEXT | display_order INTEGER = 0 |"
         "created_at INTEGER nn = (unixepoch())",
         {},
         {},
         {}},
        {"channel_skills",
         "channel_id TEXT nn pk1 | skill_name TEXT nn pk2 | created_at INTEGER nn = (unixepoch())", {}, {}, {}},
        {"app_storage",
         "app_id TEXT nn pk1 | key TEXT nn pk2 | value TEXT nn | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch())",
         {}, {}, {}},

        // ---- MCP integrations, credentials, registry and OAuth tables ----
        {"mcp_integrations",
         "id TEXT pk | name TEXT nn | server_type TEXT nn | server_url TEXT | auth_type TEXT nn = 'api_key' |"
         "is_enabled INTEGER = 1 | connection_status TEXT = 'disconnected' | last_connected_at INTEGER |"
         "last_error TEXT | metadata TEXT | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch()) | oauth_state TEXT | oauth_pkce_verifier TEXT |"
         "oauth_client_id TEXT | oauth_client_secret TEXT | oauth_authorization_endpoint TEXT |"
         "oauth_token_endpoint TEXT | oauth_registration_endpoint TEXT | tool_count INTEGER = 0 |"
         "artifact_id TEXT | tool_permissions TEXT | oauth_redirect_uri TEXT | oauth_pending_state TEXT |"
         "oauth_pending_verifier TEXT | oauth_pending_client_id TEXT | oauth_pending_client_secret TEXT |"
         "oauth_pending_authorization_endpoint TEXT | oauth_pending_token_endpoint TEXT |"
         "oauth_pending_redirect_uri TEXT | oauth_pending_started_at INTEGER",
         {"idx_mcp_integrations_type (server_type)", "idx_mcp_integrations_enabled (is_enabled)",
          "idx_mcp_integrations_oauth_state (oauth_state)",
          "idx_mcp_integrations_oauth_pending_state (oauth_pending_state)"},
         {},
         {}},
        {"mcp_integration_credentials",
         "id TEXT pk | integration_id TEXT nn | credential_type TEXT nn | credential_value TEXT nn |"
         "refresh_token TEXT | expires_at INTEGER | scopes TEXT | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch())",
         {"idx_mcp_creds_integration (integration_id)"},
         {},
         {"integration_id -> mcp_integrations(id) cascade"}},
        {"mcp_server_registry",
         "id TEXT pk | name TEXT nn | description TEXT | icon TEXT | auth_type TEXT nn | oauth_authorize_url TEXT |"
         "oauth_token_url TEXT | oauth_scopes TEXT | api_key_url TEXT | api_key_placeholder TEXT |"
         "default_server_url TEXT | is_builtin INTEGER = 0 | display_order INTEGER = 0 |"
         "created_at INTEGER nn = (unixepoch())",
         {},
         {},
         {}},
        {"mcp_oauth_clients",
         "id TEXT pk | client_id TEXT nn | client_secret_hash TEXT nn | name TEXT nn | description TEXT |"
         "redirect_uris TEXT nn | scopes TEXT | is_confidential INTEGER = 1 | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch())",
         {"idx_mcp_oauth_clients_client_id (client_id)"},
         {"(client_id)"},
         {}},
        {"mcp_oauth_codes",
         "id TEXT pk | client_id TEXT nn | user_id TEXT nn | code_hash TEXT nn | redirect_uri TEXT nn |"
         "scopes TEXT nn | code_challenge TEXT | code_challenge_method TEXT | expires_at TEXT nn | used_at TEXT |"
         "created_at INTEGER nn = (unixepoch())",
         {"idx_mcp_oauth_codes_code_hash (code_hash)", "idx_mcp_oauth_codes_user_id (user_id)"},
         {},
         {"client_id -> mcp_oauth_clients(id) cascade", "user_id -> users(id) cascade"}},
        {"mcp_oauth_tokens",
         "id TEXT pk | client_id TEXT nn | user_id TEXT nn | access_token_hash TEXT nn | refresh_token_hash TEXT |"
         "scopes TEXT nn | expires_at TEXT nn | refresh_expires_at TEXT | revoked_at TEXT |"
         "created_at INTEGER nn = (unixepoch())",
         {"idx_mcp_oauth_tokens_access_hash (access_token_hash)",
          "idx_mcp_oauth_tokens_refresh_hash (refresh_token_hash)", "idx_mcp_oauth_tokens_user_id (user_id)"},
         {},
         {"client_id -> mcp_oauth_clients(id) cascade", "user_id -> users(id) cascade"}},
        {"mcp_sessions",
         "session_id TEXT pk | user_id TEXT nn | created_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch())",
         {"idx_mcp_sessions_user_id (user_id)", "idx_mcp_sessions_updated_at (updated_at)"},
         {},
         {"user_id -> users(id) cascade"}},
        {"app_oauth_grants",
         "id TEXT pk | app_id TEXT nn | provider TEXT nn | scopes TEXT nn = '' | access_token TEXT nn = '' |"
         "refresh_token TEXT nn = '' | token_type TEXT nn = 'Bearer' | expires_at DATETIME | oauth_state TEXT |"
         "pkce_verifier TEXT | connection_status TEXT nn = 'disconnected' |"
         "created_at DATETIME nn = CURRENT_TIMESTAMP | updated_at DATETIME nn = CURRENT_TIMESTAMP",
         {},
         {"(app_id, provider)"},
         {}},

        // ---- work documents ----
        {"work_documents",
         "id TEXT pk | chat_id TEXT nn | filename TEXT nn | kind TEXT nn | latest_version INTEGER nn = 0 |"
         "created_at INTEGER nn = (unixepoch()) | updated_at INTEGER nn = (unixepoch())",
         {"ix_work_documents_chat (chat_id)"},
         {"(chat_id, filename)"},
         {"chat_id -> chats(id) cascade"}},
        {"work_document_versions",
         "id TEXT pk | document_id TEXT nn | version_number INTEGER nn | parent_version_id TEXT | url TEXT nn |"
         "content_hash TEXT | content_type TEXT | message_id TEXT | created_at INTEGER nn = (unixepoch())",
         {"ix_work_doc_versions_doc (document_id)"},
         {"(document_id, version_number)"},
         {"document_id -> work_documents(id) cascade"}},
        {"work_content_blobs",
         "hash TEXT pk | ext TEXT nn | size_bytes INTEGER nn | created_at INTEGER nn = (unixepoch())", {}, {}, {}},

        // ---- workflows and schedules ----
        {"workflows",
         "id TEXT pk | code TEXT | name TEXT nn | version TEXT nn = '1.0' | definition TEXT nn | skill_md TEXT |"
         "manifest TEXT | is_enabled INTEGER nn = 1 | installed_at INTEGER nn = (unixepoch()) |"
         "updated_at INTEGER nn = (unixepoch()) | qapp_path TEXT",
         {},
         {"(code)"},
         {}},
        {"workflow_tool_bindings",
         "id INTEGER pk | workflow_id TEXT nn | interface_name TEXT nn | tool_code TEXT nn", {},
         {"(workflow_id, interface_name)"}, {"workflow_id -> workflows(id) cascade"}},
        {"workflow_runs",
         "id TEXT pk | workflow_id TEXT nn | trigger_type TEXT nn | trigger_detail TEXT |"
         "status TEXT nn = 'running' | inputs TEXT | current_activity TEXT | total_tokens_used INTEGER = 0 |"
         "error TEXT | error_activity TEXT | session_key TEXT | started_at INTEGER nn = (unixepoch()) |"
         "completed_at INTEGER | output TEXT",
         {"idx_workflow_runs_workflow_started (workflow_id, started_at desc)",
          "idx_workflow_runs_workflow_status (workflow_id, status)"},
         {},
         {}},
        {"workflow_activity_results",
         "id INTEGER pk | run_id TEXT nn | activity_id TEXT nn | status TEXT nn | tokens_used INTEGER = 0 |"
         "attempts INTEGER = 1 | error TEXT | started_at INTEGER nn | completed_at INTEGER | result_content TEXT",
         {"idx_workflow_activity_results_run (run_id)"},
         {},
         {"run_id -> workflow_runs(id) cascade"}},
        {"workflow_run_suspensions",
         "run_id TEXT pk | agent_id TEXT nn | binding_name TEXT nn = '' | activity_id TEXT nn | step_index INTEGER |"
         "messages TEXT nn | pending_tool TEXT nn | operation TEXT nn | display TEXT nn = '' |"
         "created_at INTEGER nn = (unixepoch())",
         {},
         {},
         {}},
        {"cron_jobs",
         "id INTEGER pk | name TEXT nn | schedule TEXT nn | command TEXT nn = '' | task_type TEXT nn = 'bash' |"
         "message TEXT = '' | deliver TEXT = '' | enabled INTEGER = 1 | last_run DATETIME | run_count INTEGER = 0 |"
         "last_error TEXT | created_at DATETIME = CURRENT_TIMESTAMP | instructions TEXT = '' | agent_id TEXT |"
         "channel_ctx_json TEXT",
         {},
         {"(name)"},
         {}},
        {"cron_history",
         "id INTEGER pk | job_id INTEGER nn | started_at DATETIME = CURRENT_TIMESTAMP | finished_at DATETIME |"
         "success INTEGER | output TEXT | error TEXT",
         {"idx_cron_history_job (job_id)", "idx_cron_history_job_id (job_id)",
          "idx_cron_history_started_at (started_at)"},
         {},
         {"job_id -> cron_jobs(id) cascade"}},
    };
    // Callers get a reference to the one shared list, so the loops over it copy nothing.
    return tables;
}

// Constraints that the pragmas do not show, as fragments of the table's SQL
// (compared with white space removed).
const std::vector<std::pair<const char*, const char*>>& expected_fragments() {
    // Each pair holds a table and a piece of SQL that must occur in the text of that table or of
    // an index or trigger on it. Matching ignores white space but not case: "CHECK (id = 1)" also
    // finds "CHECK(id=1)", but not "check (id = 1)". A table may appear more than once.
    static const std::vector<std::pair<const char*, const char*>> f = {
        {"users", "email TEXT NOT NULL UNIQUE COLLATE NOCASE"},
        {"leads", "email TEXT NOT NULL UNIQUE COLLATE NOCASE"},
        {"agent_profile", "CHECK (id = 1)"},
        {"settings", "CHECK (id = 1)"},
        {"chat_messages", "CHECK (role IN ('user', 'assistant', 'system', 'tool'))"},
        {"entity_config", "CHECK(entity_type IN ('main', 'agent', 'channel'))"},
        {"plugin_registry", "WHERE slug != ''"},  // checked on the index below
    };
    return f;
}

// A trigger is described by its name, its table and its statements. The event is not a field,
// because the trigger test works it out from the last letter of the name.
struct TriggerSpec {
    // The last letter must follow the event: "i" for insert, "d" for delete, and any other letter
    // is taken as update. A trigger named otherwise would be checked against the wrong event.
    const char* name;
    // Checked twice: against tbl_name in sqlite_master, which must be equal, and as the word after
    // ON in the trigger's SQL.
    const char* table;
    // Each statement is written without its closing semicolon, because it is looked up as a piece
    // of the whole CREATE TRIGGER text. Statements that the trigger has beyond these are not
    // reported.
    std::vector<const char*> body;  // statements, in order
};

// The names in this list must be the complete set of triggers in the database, so a migration that
// adds or drops a trigger needs a change here too.
const std::vector<TriggerSpec>& expected_triggers() {
    // The full-text tables keep no copy of the text, so removing an entry takes the special
    // 'delete' insert with the old values. An update therefore deletes with the old values first
    // and then inserts the new ones. The count triggers keep chats.message_count: a new chat
    // counts the messages that already carry its id, and an update of a message takes one from the
    // old chat and adds one to the new. When the chat stays the same the two steps cancel out, as
    // in 7, 6, 7.
    static const std::vector<TriggerSpec> t = {
        {"memories_ai", "memories",
         {"INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags)"}},
        {"memories_ad", "memories",
         {"INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, "
          "old.value, old.tags)"}},
        {"memories_au", "memories",
         {"INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, "
          "old.value, old.tags)",
          "INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags)"}},
        {"memory_chunks_ai", "memory_chunks",
         {"INSERT INTO memory_chunks_fts(rowid, text, source, path) VALUES (new.id, new.text, new.source, new.path)"}},
        {"memory_chunks_ad", "memory_chunks",
         {"INSERT INTO memory_chunks_fts(memory_chunks_fts, rowid, text, source, path) VALUES ('delete', old.id, "
          "old.text, old.source, old.path)"}},
        {"memory_chunks_au", "memory_chunks",
         {"INSERT INTO memory_chunks_fts(memory_chunks_fts, rowid, text, source, path) VALUES ('delete', old.id, "
          "old.text, old.source, old.path)",
          "INSERT INTO memory_chunks_fts(rowid, text, source, path) VALUES (new.id, new.text, new.source, new.path)"}},
        {"chats_message_count_ai", "chats",
         {"UPDATE chats SET message_count = (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = new.id) "
          "WHERE id = new.id"}},
        {"chat_messages_count_ai", "chat_messages",
         {"UPDATE chats SET message_count = message_count + 1 WHERE id = new.chat_id"}},
        {"chat_messages_count_ad", "chat_messages",
         {"UPDATE chats SET message_count = message_count - 1 WHERE id = old.chat_id"}},
        {"chat_messages_count_au", "chat_messages",
         {"UPDATE chats SET message_count = message_count - 1 WHERE id = old.chat_id",
          "UPDATE chats SET message_count = message_count + 1 WHERE id = new.chat_id"}},
    };
    return t;
}

// ---- reading the actual schema ----

std::string squash(std::string_view s) {
    // Spaces go everywhere, even inside quoted text, so 'New Chat' becomes 'NewChat'. That works
    // because both sides of a comparison pass through here: layout in the migration files cannot
    // make a test fail, but neither can a difference that lies in white space alone.
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// Takes the string by value and changes that copy, so the caller's text stays as it was. It turns
// the action that SQLite reports, such as "SET NULL", into the "set null" used in the table specs.
std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Removes blanks at both ends and keeps those in the middle, unlike squash. The words of a column
// spec must stay apart, since parse_columns reads them one by one.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\n");
    // A string that is empty or all blanks has no first character to keep. Returning here also
    // keeps npos out of the length sum below.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\n");
    // The end position is that of the last character kept, hence the plus one. For " ab " the
    // positions are 1 and 2, which gives a length of 2.
    return std::string(s.substr(b, e - b + 1));
}

// A default as written, without white space and one pair of outer parentheses.
std::string norm_default(std::string_view d) {
    // Both the spec and the database value pass through here, so it does not matter whether the
    // parentheses around an expression are reported. "(strftime('%s', 'now'))" and
    // "strftime('%s','now')" both end as "strftime('%s','now')".
    std::string s = squash(d);
    // The size test comes first because a column without a default arrives as an empty string, and
    // front() and back() are undefined on that. At most one pair goes: "((1))" becomes "(1)".
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    return s;
}

// Gives one piece more than there are separators. Empty pieces are kept, and an empty input gives
// one empty piece. Nothing can be escaped, so a column default in a table spec must not contain
// "|". The same function cuts the setup instructions into lines in the registry test.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // For "a | b" the first round finds the separator at 2, stores "a" and moves on to 3. The
    // second round finds none, stores "b" and ends.
    while (true) {
        auto n = s.find(sep, pos);
        // The last piece has no separator after it, so its length is given as npos, which substr
        // reads as "up to the end". Subtracting pos from npos is avoided by choosing the length
        // first.
        out.push_back(trim(s.substr(pos, n == std::string_view::npos ? std::string_view::npos : n - pos)));
        // The test stands after the push, otherwise the piece behind the last separator would be
        // lost.
        if (n == std::string_view::npos) break;
        pos = n + 1;
    }
    return out;
}

struct ColumnShape {
    // An empty dflt means that the column has no default. A default of an empty string is held as
    // two quote characters, so the two cases cannot be confused.
    std::string name, type, dflt;
    // True only where NOT NULL is declared. Being the primary key does not set it here, which is
    // why "id TEXT pk" has no "nn" while "team_id TEXT nn pk1" does.
    bool notnull = false;
    // The place of the column in the primary key, counted from 1, or 0 when it is not part of it.
    // In a key of two columns the order is thus compared as well.
    int pk = 0;
    // Compares all five members. EXPECT_EQ on whole columns depends on it, and a member added
    // later takes part without further code.
    bool operator==(const ColumnShape&) const = default;
};

// GoogleTest uses this operator to print a column when a comparison fails. It must stay in the
// namespace of ColumnShape to be found. Without it a failure would show the raw bytes of the
// object.
std::ostream& operator<<(std::ostream& os, const ColumnShape& c) {
    // The output is close to the spec notation but prints the key position every time, so an
    // ordinary column shows as "role TEXT nn pk0 = 'user'".
    return os << c.name << " " << c.type << (c.notnull ? " nn" : "") << " pk" << c.pk
              << (c.dflt.empty() ? "" : " = " + c.dflt);
}

// Splits the spec at "|", cuts the default off each item, and reads what is left as words: name,
// type, then flags. The type is a single word, so a type with a space in it would have its second
// word taken for a flag and reported.
std::vector<ColumnShape> parse_columns(const char* spec) {
    std::vector<ColumnShape> cols;
    for (const auto& item : split(spec, '|')) {
        ColumnShape c;
        std::string head = item;
        // The default must be cut off before the words are read, since it may hold spaces of its
        // own. The first " = " with blanks on both sides is the one that counts. For "status TEXT
        // nn = 'pending'" the head becomes "status TEXT nn" and the default 'pending'.
        if (auto eq = item.find(" = "); eq != std::string::npos) {
            // The three characters skipped are the " = " itself. The value is normalised in the
            // same way as the one read from the database.
            c.dflt = norm_default(item.substr(eq + 3));
            head = item.substr(0, eq);
        }
        // Reading by words makes the number of blanks between them unimportant.
        std::istringstream in(head);
        in >> c.name >> c.type;
        std::string w;
        while (in >> w) {
            // A bare "pk" means position 1 and "pkN" means position N, so "pk2" gives 2. The bare
            // form has to be tested before the prefix form, because std::stoi throws on the empty
            // rest that "pk" would leave. A word that is none of these fails the test, so a typing
            // error in a spec cannot pass as a missing flag. The reading then goes on with the
            // next word.
            if (w == "nn") c.notnull = true;
            else if (w == "pk") c.pk = 1;
            else if (w.rfind("pk", 0) == 0) c.pk = std::stoi(w.substr(2));
            else ADD_FAILURE() << "bad column spec word " << w << " in " << item;
        }
        // The column is added even after a bad flag word, so the column count stays right and the
        // failure points at the flag alone.
        cols.push_back(c);
    }
    return cols;
}

std::vector<ColumnShape> actual_columns(Connection& conn, const std::string& table) {
    auto r = conn.query_all("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid",
                            {table}, [](const Row& row) -> DbResult<ColumnShape> {
                                RowReader rd(row);
                                ColumnShape c;
                                c.name = rd.string(0);
                                c.type = rd.string(1);
                                c.notnull = rd.i64(2) != 0;
                                c.dflt = norm_default(rd.opt_string(3).value_or(""));
                                c.pk = static_cast<int>(rd.i64(4));
                                return rd.finish(c);
                            });
    // The message after << is built only when the check fails, so error() is not called on a
    // result that holds a value. The test goes on after this failure.
    EXPECT_TRUE(r) << r.error().message;
    // After a failed query the caller gets an empty list, and its check of the column count then
    // stops the test.
    return r ? *r : std::vector<ColumnShape>{};
}

// "name [unique] (a, b desc) [partial]" for the named indexes, and "(a, b)"
// for the indexes behind UNIQUE constraints.
struct IndexShapes {
    // Indexes made by CREATE INDEX, with their names. They are kept apart from the constraints
    // because a table can have both over the same columns: agent_workflows has a unique index and
    // a UNIQUE constraint on (agent_id, binding_name).
    std::set<std::string> named;
    // Column lists without names, in the form used by TableSpec::uniques.
    std::set<std::string> uniques;
};

// Works in two steps: one query lists the indexes of the table, then one query per index fetches
// its columns. The results are turned into the notation of TableSpec, so the caller can compare
// plain sets of strings.
IndexShapes actual_indexes(Connection& conn, const std::string& table) {
    IndexShapes out;
    struct Info {
        std::string name, origin;
        bool unique, partial;
    };
    // The origin column tells how an index came about: "c" for CREATE INDEX, "u" for a UNIQUE
    // constraint, "pk" for a primary key. The word unique is a keyword, hence the quotes.
    auto list = conn.query_all("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)", {table},
                               [](const Row& row) -> DbResult<Info> {
                                   RowReader rd(row);
                                   // The struct is filled in the order of its members: name,
                                   // origin, unique, partial. The query returns unique before
                                   // origin, so the column numbers run 0, 2, 1, 3. Changing the
                                   // order of either side means changing these numbers.
                                   Info i{rd.string(0), rd.string(2), rd.boolean(1), rd.boolean(3)};
                                   return rd.finish(i);
                               });
    EXPECT_TRUE(list) << list.error().message;
    // Without a list there is nothing to walk through. The empty sets make the comparison fail as
    // well for a table that should have indexes.
    if (!list) return out;
    for (const auto& idx : *list) {
        // The primary key is already compared through ColumnShape::pk. SQLite makes an index of
        // its own for keys such as "id TEXT pk", and without this line those would turn up as
        // named indexes that no spec mentions.
        if (idx.origin == "pk") continue;
        auto cols = conn.query_all(
            "SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", {idx.name},
            [](const Row& row) -> DbResult<std::string> {
                RowReader rd(row);
                // The name is NULL where the index is built on an expression. The spec for
                // idx_agents_folded_name writes that column as <expr>, so the expression itself is
                // not compared, just its place.
                std::string c = rd.opt_string(0).value_or("<expr>");
                if (rd.boolean(1)) c += " desc";
                return rd.finish(c);
            });
        // A failure here is recorded and the loop goes on to the next index, so one bad query does
        // not hide the others.
        EXPECT_TRUE(cols) << cols.error().message;
        std::string list_text = "(";
        // The test of cols in the loop condition guards the access when the query failed, in which
        // case the text stays "()". Otherwise columns are joined by a comma and a space, with none
        // before the first: provider and "priority desc" give "(provider, priority desc".
        for (std::size_t i = 0; cols && i < cols->size(); ++i) list_text += (i ? ", " : "") + (*cols)[i];
        list_text += ")";
        // From here the indexes part: those behind a UNIQUE constraint are noted by their columns,
        // the others with name and flags. The slug index of plugin_registry, for example, becomes
        // "idx_plugin_registry_slug unique (slug) partial". The condition of a partial index does
        // not appear here and is checked as a fragment in a later test.
        if (idx.origin == "u") {
            out.uniques.insert(list_text);
        } else {
            out.named.insert(idx.name + (idx.unique ? " unique " : " ") + list_text + (idx.partial ? " partial" : ""));
        }
    }
    return out;
}

std::set<std::string> actual_fks(Connection& conn, const std::string& table) {
    // The names from, table and to are SQL keywords, so they are quoted to be read as columns.
    auto r = conn.query_all("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", {table},
                            [](const Row& row) -> DbResult<std::string> {
                                RowReader rd(row);
                                std::string from = rd.string(0), parent = rd.string(1);
                                // SQLite reports NULL here when the REFERENCES clause names no
                                // column. That gives an empty pair of parentheses, which no spec
                                // uses, so a migration has to name the parent column.
                                std::string to = rd.opt_string(2).value_or("");
                                // SQLite reports the action in capitals, while the specs are in
                                // small letters.
                                std::string del = lower(rd.string(3));
                                std::string s = from + " -> " + parent + "(" + to + ")";
                                // NO ACTION is what applies when nothing is declared, and it is
                                // left out of the text. A key to users with ON DELETE CASCADE
                                // gives "user_id -> users(id) cascade", and the key to
                                // referral_codes ends after the parenthesis.
                                if (del != "no action") s += " " + del;
                                return rd.finish(s);
                            });
    EXPECT_TRUE(r) << r.error().message;
    // An empty set after a failed query differs from any spec that has keys, and the failure above
    // covers the tables that have none.
    return r ? std::set<std::string>(r->begin(), r->end()) : std::set<std::string>{};
}

// The schema the migration files make, run one by one (a new database is
// made at once with the chat message index besides: the schema script's
// tests hold it to these files).
class MigratedSchema : public ::testing::Test {
protected:
    // Runs before each test, so each one migrates a new database of its own and can insert or
    // delete rows without touching the others. GoogleTest skips the body of the test when an
    // ASSERT fails here, so the tests can use conn() without checking it.
    void SetUp() override {
        // The migrations are passed in explicitly, so the file goes through all of them one after
        // the other. The comment on the class tells why that differs from the usual way to make a
        // new database.
        store_ = must_open((dir_ / "data" / "orvo.db").string(), StoreOptions{.migrations = embedded_migrations()});
        ASSERT_NE(store_, nullptr);
        auto conn = store_->get_conn();
        ASSERT_TRUE(conn) << conn.error().to_string();
        // The connection is moved out of the result into the fixture, which keeps it for the whole
        // test.
        conn_.emplace(std::move(*conn));
    }
    // Two steps of access: the first star opens the optional and the second gives the Connection
    // held by the PooledConn. It may not be called before SetUp has finished, nor after a test has
    // reset conn_.
    Connection& conn() { return **conn_; }

    // The order of these three members matters. They are destroyed from the last to the first: the
    // connection goes before the store it came from, and the directory object goes after both.
    orvo::test::TempDir dir_;
    std::shared_ptr<Store> store_;
    // Optional because there is no connection until SetUp has opened the store, and because one
    // test gives it back early.
    std::optional<PooledConn> conn_;
};

// Compares in both directions: a table missing from the database fails, and so does a table that
// the migrations made but the list does not name.
TEST_F(MigratedSchema, HoldsExactlyTheExpectedTables) {
    std::set<std::string> expected;
    for (const auto& t : expected_tables()) expected.insert(t.name);
    // These three have no TableSpec. The full-text tables have a test of their own for their
    // definition, and the bookkeeping table is read in the test about recorded migrations.
    expected.insert({"memories_fts", "memory_chunks_fts", "_orvo_migrations"});
    // The total also catches a table that was entered twice in the list. The set would swallow the
    // second entry, and the size would fall short by one.
    EXPECT_EQ(expected.size(), 73u);  // 70 tables, 2 full-text tables, the bookkeeping table

    // Leaves out the tables that SQLite makes for itself. The first pattern covers names such as
    // sqlite_sequence. The second covers the helper tables of FTS5, such as memories_fts_data, yet
    // keeps memories_fts, where nothing follows "_fts". GLOB is used there because LIKE would read
    // "_" as any character.
    auto names = column_texts(conn(),
                              "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                              "AND name NOT GLOB '*_fts_*' ORDER BY name");
    std::set<std::string> actual(names.begin(), names.end());
    EXPECT_EQ(actual, expected);

    // Tables with these names must not remain once all migrations have run. The comparison above
    // would notice them too, but as part of a long list, while this loop names the one that is
    // left.
    for (const char* gone : {"session_messages", "task_items", "commander_dispatches", "roles", "role_workflows",
                             "chat_messages_fts"}) {
        EXPECT_FALSE(actual.contains(gone)) << gone;
    }
}

// For each table the spec is turned into columns, the database is read into the same form, and the
// two are compared. Indexes, constraints and foreign keys follow as sets of strings.
TEST_F(MigratedSchema, EveryTableHasItsColumnsIndexesAndForeignKeys) {
    for (const auto& t : expected_tables()) {
        // Adds the table name to every failure inside this round of the loop. The messages below
        // give a column number at most, so without it they could not be traced to a table.
        SCOPED_TRACE(t.name);
        auto want_cols = parse_columns(t.columns);
        auto got_cols = actual_columns(conn(), t.name);
        // This must be an ASSERT, since the loop below uses the same position in both lists. It
        // ends the whole test, so tables further down the list are not looked at until the count
        // is right.
        ASSERT_EQ(got_cols.size(), want_cols.size()) << "column count";
        // A column that is in the wrong place shows as several failures, one for each position
        // that is shifted. The first number in the output is the place to look.
        for (std::size_t i = 0; i < want_cols.size(); ++i) EXPECT_EQ(got_cols[i], want_cols[i]) << "column " << i;

        auto got_idx = actual_indexes(conn(), t.name);
        // The sets are compared as a whole, so an index that the spec does not mention is a
        // failure too, not just a missing one.
        EXPECT_EQ(got_idx.named, std::set<std::string>(t.indexes.begin(), t.indexes.end()));
        EXPECT_EQ(got_idx.uniques, std::set<std::string>(t.uniques.begin(), t.uniques.end()));
        EXPECT_EQ(actual_fks(conn(), t.name), std::set<std::string>(t.fks.begin(), t.fks.end()));
    }
}

TEST_F(MigratedSchema, ChecksCollationsAndPartialIndexAreInPlace) {
    for (const auto& [table, fragment] : expected_fragments()) {
        SCOPED_TRACE(table);
        // tbl_name is the table for the table itself and also for its indexes and triggers, so
        // their texts come back joined in one string. This is how the "WHERE slug != ''" of an
        // index is found under plugin_registry. Indexes that SQLite made for constraints have no
        // SQL text and are left out.
        std::string sql = scalar_text(conn(),
                                      "SELECT group_concat(sql, ' ') FROM sqlite_master WHERE tbl_name = ?1 "
                                      "AND sql IS NOT NULL",
                                      {table});
        // Both sides lose their white space, so line breaks in a migration do not matter. The
        // message shows the text as stored, with its layout.
        EXPECT_NE(squash(sql).find(squash(fragment)), std::string::npos) << sql;
    }
}

// With the content option FTS5 stores just the index and reads the text from the named table,
// where id serves as the rowid. If the option were lost, the text would be stored twice. If the
// rowid column were wrong, a match would lead to the wrong row.
TEST_F(MigratedSchema, FullTextTablesUseExternalContent) {
    std::string m = scalar_text(conn(), "SELECT sql FROM sqlite_master WHERE name = 'memories_fts'");
    EXPECT_NE(squash(m).find(squash("USING fts5(key, value, tags, content='memories', content_rowid='id')")),
              std::string::npos)
        << m;
    // The same check for the chunks, whose indexed columns are text, source and path. These must
    // agree with the columns that the memory_chunks triggers write.
    std::string c = scalar_text(conn(), "SELECT sql FROM sqlite_master WHERE name = 'memory_chunks_fts'");
    EXPECT_NE(squash(c).find(squash("USING fts5(text, source, path, content='memory_chunks', content_rowid='id')")),
              std::string::npos)
        << c;
}

// First compares the set of trigger names, then table, event and statements of each, and at last
// tries the memories triggers with real rows. The count triggers on the chat tables are compared
// by their text alone.
TEST_F(MigratedSchema, TriggersKeepTheFullTextTablesInStep) {
    auto names = column_texts(conn(), "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    std::set<std::string> want;
    for (const auto& t : expected_triggers()) want.insert(t.name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);

    for (const auto& t : expected_triggers()) {
        SCOPED_TRACE(t.name);
        // The exact comparison of the table is needed in addition to the search below. That search
        // would also accept a longer name: "ONmemory" is found in "ONmemory_chunks".
        EXPECT_EQ(scalar_text(conn(), "SELECT tbl_name FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                              {t.name}),
                  t.table);
        // The whole CREATE TRIGGER text is squashed once, and the event and each statement are
        // then searched in it.
        std::string sql =
            squash(scalar_text(conn(), "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", {t.name}));
        // The last letter of the name chooses the event. For memories_ad it is "d", so the text
        // searched for is "AFTERDELETEONmemories". The keywords have to be in capitals in the
        // migration, and an update trigger limited by "OF column" would not match, because nothing
        // may stand between the event and ON.
        std::string event = t.name[std::string_view(t.name).size() - 1] == 'i'   ? "AFTERINSERT"
                            : t.name[std::string_view(t.name).size() - 1] == 'd' ? "AFTERDELETE"
                                                                                 : "AFTERUPDATE";
        EXPECT_NE(sql.find(event + "ON" + t.table), std::string::npos) << sql;
        // The place from which the next statement is searched. It moves forward with each one
        // found, and that is what checks the order.
        std::size_t at = 0;
        for (const char* stmt : t.body) {
            // For the update triggers the order is part of the rule: the old entry has to be
            // removed before the new one is written.
            auto found = sql.find(squash(stmt), at);
            // An ASSERT, because the position found is used as the next start. The message shows
            // both the statement wanted and the squashed text.
            ASSERT_NE(found, std::string::npos) << stmt << "\nin " << sql;
            // One character past the start of the match is enough to keep the same place from
            // being found twice. If a body listed one statement two times, it would have to occur
            // two times.
            at = found + 1;
        }
    }

    // And they work: an insert, an update and a delete of a memory.
    ASSERT_TRUE(conn().execute("INSERT INTO memories (key, value, tags) VALUES ('colour', 'likes teal', 'prefs')"));
    // The count comes from the full-text index. The insert above went to memories alone, so a hit
    // here shows that the insert trigger copied the row.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'teal'"), 1);
    ASSERT_TRUE(conn().execute("UPDATE memories SET value = 'likes amber' WHERE key = 'colour'"));
    // The old word must be gone. An update trigger that only inserted the new values would leave
    // "teal" pointing at a row that no longer contains it.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'teal'"), 0);
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'amber'"), 1);
    ASSERT_TRUE(conn().execute("DELETE FROM memories WHERE key = 'colour'"));
    // The delete trigger has to hand over the values of the deleted row, as the index needs them
    // to find the words to remove.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'amber'"), 0);
}

// Checks the record of applied migrations first, then closes the database and opens it again. The
// second opening must leave the record, the schema and the seed rows as they were.
TEST_F(MigratedSchema, RecordsEveryMigrationOnceAndASecondOpenAppliesNothing) {
    auto names = column_texts(conn(), "SELECT name FROM _orvo_migrations ORDER BY version");
    auto embedded = migration_file_names();
    // The number is fixed here and twice more below, so adding a migration means changing all
    // three. It is compared with a constant as well as with the embedded list, so that a file lost
    // from the build is noticed.
    ASSERT_EQ(names.size(), 128u);
    // Equal sizes are needed before the loop reads both lists at the same position.
    ASSERT_EQ(names.size(), embedded.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], embedded[i]);
    // Counts the rows whose version equals the first four characters of the name read as a number,
    // so a name that starts with 0012 must have version 12. The pattern asks for a time written as
    // date, blank and time of day, all in digits. As all 128 rows must count, one bad row is
    // enough to fail.
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM _orvo_migrations WHERE version = CAST(substr(name, 1, 4) AS "
                                 "INTEGER) AND applied_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                                 "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
              128);
    // The full SQL text of the schema is kept as one string, so that any change made by the second
    // opening shows up.
    std::string schema_before = scalar_text(conn(), "SELECT group_concat(sql, ';') FROM sqlite_master");

    // The connection is given back before the fixture drops its hold on the store. After this line
    // conn() must not be used any more, and the rest of the test works with c2.
    conn_.reset();
    store_.reset();
    // Opens the same path again, so this time the file already has its tables and its record of
    // migrations.
    auto again = open_store((dir_ / "data" / "orvo.db").string());
    ASSERT_TRUE(again) << again.error().to_string();
    auto c2 = (*again)->get_conn();
    ASSERT_TRUE(c2);
    EXPECT_EQ(scalar_i64(**c2, "SELECT COUNT(*) FROM _orvo_migrations"), 128);
    EXPECT_EQ(scalar_text(**c2, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before);
    // The number of advisors that the migrations insert. A second run of that migration would
    // change the count or fail on the unique name.
    EXPECT_EQ(scalar_i64(**c2, "SELECT COUNT(*) FROM advisors"), 5);  // seeds not inserted twice

    // The same connection through the runner directly: nothing left to apply.
    auto applied = run_migrations(**c2);
    ASSERT_TRUE(applied) << applied.error().to_string();
    // The runner returns how many migrations it applied, and zero is the success expected here.
    EXPECT_EQ(*applied, 0u);
}

// ---- seed rows ----

TEST_F(MigratedSchema, SeedsTheAgentProfileSettingsAndMainEntity) {
    // Fetches the whole row as a list of strings so that it can be compared in one go. Values that
    // change from run to run are turned into conditions: the two times must be equal and within
    // 600 seconds of now. The six text columns are joined, and the result is an empty string only
    // if all six are empty, since one NULL would make the whole sum NULL.
    auto p = conn().query_one(
        "SELECT id, name, personality_preset, voice_style, response_length, emoji_usage, formality, proactivity, "
        "custom_personality IS NULL, role IS NULL, emoji || creature || vibe || avatar || agent_rules || tool_notes, "
        "quiet_hours_start || quiet_hours_end, created_at = updated_at, abs(created_at - unixepoch()) < 600 "
        "FROM agent_profile",
        {}, [](const Row& row) -> DbResult<std::vector<std::string>> {
            std::vector<std::string> v;
            for (int i = 0; i < row.column_count(); ++i) {
                auto t = row.get_opt_string(i);
                // The columns are a mix of texts and integers. Each is first read as text, and if
                // that read fails it is read as an integer and written out in digits. A NULL
                // becomes "<null>", which no expected value matches.
                if (t) {
                    v.push_back(t->value_or("<null>"));
                } else {
                    auto n = row.get_i64(i);
                    // If neither way of reading works, the error goes back through the query, and
                    // the ASSERT below reports it.
                    if (!n) return std::unexpected(n.error());
                    v.push_back(std::to_string(*n));
                }
            }
            return v;
        });
    ASSERT_TRUE(p) << p.error().message;
    // The values in the order of the query. The two "1" after the second "moderate" say that
    // custom_personality and role are NULL, the two empty strings are the joined texts, and the
    // last two "1" are the conditions on the times.
    EXPECT_EQ(*p, (std::vector<std::string>{"1", "Orvo", "balanced", "neutral", "adaptive", "moderate", "adaptive",
                                            "moderate", "1", "1", "", "", "1", "1"}));
    EXPECT_EQ(scalar_i64(conn(), "SELECT COUNT(*) FROM agent_profile"), 1);
    // The row must be refused because of CHECK (id = 1). The two times are given because they are
    // NOT NULL without a default, and leaving them out would make the insert fail for another
    // reason.
    EXPECT_FALSE(conn().execute("INSERT INTO agent_profile (id, created_at, updated_at) VALUES (2, 0, 0)"));

    // Nothing is filtered, as the table should hold a single row. In the expected text the two
    // commas in a row enclose the empty comm_plugin. For updated_at the type is compared instead
    // of the value, which depends on when the test runs.
    EXPECT_EQ(scalar_text(conn(),
                          "SELECT id || ',' || auto_install_deps || ',' || auto_approve_read || ',' || "
                          "auto_approve_write || ',' || auto_approve_bash || ',' || heartbeat_interval_minutes || ',' || "
                          "comm_enabled || ',' || comm_plugin || ',' || developer_mode || ',' || auto_update || ',' || "
                          "full_access || ',' || typeof(updated_at) FROM settings"),
              "1,0,1,0,0,30,0,,0,1,0,integer");
    EXPECT_EQ(scalar_text(conn(), "SELECT auto_update_artifacts FROM settings"),
              R"({"agents":true,"skills":true,"plugins":true,"check_interval_hours":6})");
    // All other columns of this table have a default, so the id is the one thing that can be
    // refused here.
    EXPECT_FALSE(conn().execute("INSERT INTO settings (id) VALUES (2)"));

    // The list holds every row of the table, so this also states that the main entity is the only
    // one configured at the start.
    EXPECT_EQ(column_texts(conn(), "SELECT entity_type || ':' || entity_id || ':' || pinned FROM entity_config"),
              std::vector<std::string>{"main:main:1"});
}

// Compares the short columns of each preset exactly, but of the long prompt just its beginning,
// the order of its headings and its last section. The wording in between can change without
// touching this test.
TEST_F(MigratedSchema, SeedsFivePersonalityPresetsAsSoulDocuments) {
    struct Preset {
        const char *id, *name, *description, *icon;
        int order;
        // The opening is the sentence right after the title, with {name} still in it as a
        // placeholder. The last section is the heading that must come after Boundaries, and it
        // differs between presets.
        const char *opening, *last_section;
    };
    const Preset presets[] = {
        {"balanced", "Balanced", "Friendly and capable assistant", "🎯", 1, "You are {name}, a personal AI agent.",
         "## Relationship"},
        {"professional", "Professional", "Formal and business-focused", "💼", 2,
         "You are {name}, a professional AI agent.", "## Communication"},
        {"creative", "Creative", "Imaginative and expressive", "🎨", 3, "You are {name}, a creative AI agent.",
         "## Relationship"},
        {"minimal", "Minimal", "Brief and efficient", "⚡", 4, "You are {name}, a minimal AI agent.",
         "## Communication"},
        {"supportive", "Supportive", "Empathetic and encouraging", "💚", 5, "You are {name}, a supportive AI agent.",
         "## Relationship"},
    };
    // Settles which presets exist and their order before the loop looks at each. A sixth preset
    // would fail here, since the loop asks only for the ones it knows.
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM personality_presets ORDER BY display_order"),
              (std::vector<std::string>{"balanced", "professional", "creative", "minimal", "supportive"}));
    for (const auto& p : presets) {
        SCOPED_TRACE(p.id);
        // The fields are joined with "|" so that one comparison covers all four. A NULL in any of
        // them would make the joined value NULL and so differ from the text expected.
        EXPECT_EQ(scalar_text(conn(),
                              "SELECT name || '|' || description || '|' || icon || '|' || display_order "
                              "FROM personality_presets WHERE id = ?1",
                              {p.id}),
                  std::string(p.name) + "|" + p.description + "|" + p.icon + "|" + std::to_string(p.order));
        std::string prompt = scalar_text(conn(), "SELECT system_prompt FROM personality_presets WHERE id = ?1", {p.id});
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // when the prompt begins with this text and npos otherwise. On failure the first 80
        // characters are shown in place of the whole document.
        EXPECT_EQ(prompt.rfind(std::string("# Soul\n\n") + p.opening, 0), 0u) << prompt.substr(0, 80);
        std::size_t at = 0;
        // The line breaks around each heading make sure that it fills a line of its own and is not
        // a phrase inside a paragraph.
        for (const char* section :
             {"\n## Identity\n", "\n## Being Helpful\n", "\n## Being Honest\n", "\n## Boundaries\n"}) {
            auto found = prompt.find(section, at);
            ASSERT_NE(found, std::string::npos) << section;
            // The next search starts at the heading just found, which forces the order. No step
            // beyond it is needed, because the next heading is a different text.
            at = found;
        }
        EXPECT_NE(prompt.find(std::string("\n") + p.last_section + "\n", at), std::string::npos);
        EXPECT_EQ(prompt.find("Orvo"), std::string::npos);  // the name comes from the profile
    }
}

// Works like the test for the presets: the short columns are compared exactly, and the persona is
// checked for its opening, its three sections and the number and wording of its bullets.
TEST_F(MigratedSchema, SeedsFiveAdvisorsWithTheirPersonas) {
    struct Advisor {
        // The name is the unique key that the queries use, while the title below is the same word
        // as it is written in the persona text.
        const char *name, *role, *description;
        int priority, memory_access;
        const char* title;
    };
    const Advisor advisors[] = {
        {"skeptic", "critic", "Challenges assumptions and identifies weaknesses in plans", 10, 0, "Skeptic"},
        {"pragmatist", "builder", "Focuses on the simplest viable action that moves forward", 8, 0, "Pragmatist"},
        {"optimist", "builder", "Sees the best possible outcome and what becomes possible if constraints lift", 7, 0,
         "Optimist"},
        {"historian", "historian", "Recalls relevant past patterns and lessons from memory", 6, 1, "Historian"},
        {"creative", "innovator", "Proposes unexpected angles and unconventional approaches", 5, 0, "Creative"},
    };
    // Sorted by id, which follows the order in which the rows were inserted.
    EXPECT_EQ(column_texts(conn(), "SELECT name FROM advisors ORDER BY id"),
              (std::vector<std::string>{"skeptic", "pragmatist", "optimist", "historian", "creative"}));
    for (const auto& a : advisors) {
        SCOPED_TRACE(a.name);
        // enabled and timeout_seconds are the same for all five, so their values stand in the
        // expected text and not in the struct. The row for the skeptic ends in "|10|1|0|30":
        // priority, enabled, memory access, timeout.
        EXPECT_EQ(scalar_text(conn(),
                              "SELECT role || '|' || description || '|' || priority || '|' || enabled || '|' || "
                              "memory_access || '|' || timeout_seconds FROM advisors WHERE name = ?1",
                              {a.name}),
                  std::string(a.role) + "|" + a.description + "|" + std::to_string(a.priority) + "|1|" +
                      std::to_string(a.memory_access) + "|30");
        std::string persona = scalar_text(conn(), "SELECT persona FROM advisors WHERE name = ?1", {a.name});
        std::string title = a.title;
        // The title must appear twice, in the heading and in the first sentence. A persona stored
        // under the wrong name would fail here.
        EXPECT_EQ(persona.rfind("# The " + title + "\n\nYou are the " + title + ", an internal voice that", 0), 0u)
            << persona.substr(0, 80);
        auto approach = persona.find("\n## Your Approach\n");
        auto nots = persona.find("\n## What You Are NOT\n");
        auto voice = persona.find("\n## Your Voice\n");
        // All three must be found before their positions are compared or used as limits, because
        // npos would count as a very large position.
        ASSERT_TRUE(approach != std::string::npos && nots != std::string::npos && voice != std::string::npos);
        // The order matters for what follows: each section is taken to end where the next one
        // begins.
        ASSERT_LT(approach, nots);
        ASSERT_LT(nots, voice);
        // Counts the list items that begin at or after one position and before the other. An item
        // is recognised by a line break, a dash and a blank, so a dash inside a sentence does not
        // count. Starting the next search one character further keeps the same item from being
        // found again.
        auto bullets = [&](std::size_t from, std::size_t to) {
            int n = 0;
            for (auto p = persona.find("\n- ", from); p != std::string::npos && p < to; p = persona.find("\n- ", p + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(bullets(approach, nots), 5);
        EXPECT_EQ(bullets(nots, voice), 4);
        for (auto p = persona.find("\n- ", nots); p != std::string::npos && p < voice; p = persona.find("\n- ", p + 1)) {
            // The view starts three characters further, after the line break, the dash and the
            // blank, so it begins with the first word of the item. It refers to persona, which
            // lives until the end of this round.
            std::string_view b = std::string_view(persona).substr(p + 3);
            // Both forms of wording are accepted in this section, but an item that states no limit
            // is not.
            EXPECT_TRUE(b.starts_with("You are NOT") || b.starts_with("You do NOT")) << b.substr(0, 40);
        }
        EXPECT_NE(persona.find('"', voice), std::string::npos);  // sample sentences in double quotes
    }
    // Only the name is given, and the other columns have defaults or, for the id, a value from
    // SQLite. The refusal therefore comes from the unique name.
    EXPECT_FALSE(conn().execute("INSERT INTO advisors (name) VALUES ('skeptic')"));
}

// The rows of three tables are compared as whole lists, so an extra row, a missing one or a
// changed order fails. Links and long instructions are compared in part.
TEST_F(MigratedSchema, SeedsTheRegistriesAndBuiltInPlugins) {
    // The key link and the placeholder are reduced to whether they are NULL. The parentheses are
    // needed because || binds more tightly than IS NULL, which would otherwise apply to the whole
    // joined text. For slack, "oauth|0|4|1|1" reads: not built in, fourth in order, no link, no
    // placeholder.
    EXPECT_EQ(column_texts(conn(),
                           "SELECT id || '|' || name || '|' || description || '|' || icon || '|' || auth_type || '|' || "
                           "is_builtin || '|' || display_order || '|' || (api_key_url IS NULL) || '|' || "
                           "(api_key_placeholder IS NULL) FROM mcp_server_registry ORDER BY display_order"),
              (std::vector<std::string>{
                  "notion|Notion|Connect to your Notion workspace|📝|api_key|0|1|0|0",
                  "github|GitHub|Access GitHub repositories and issues|🐙|oauth|0|2|0|0",
                  "linear|Linear|Manage Linear issues and projects|📊|api_key|0|3|0|0",
                  "slack|Slack|Connect to Slack workspaces|💬|oauth|0|4|1|1",
                  "filesystem|File System|Access local files|📁|none|1|5|1|1",
                  "memory|Memory|Persistent memory storage|🧠|none|1|6|1|1",
              }));
    // Covers the rows that do have a link. Link and placeholder are joined with a blank, so the
    // start of the text tests the link and its last three characters test the placeholder.
    for (const auto& row : column_texts(conn(), "SELECT api_key_url || ' ' || api_key_placeholder FROM "
                                                "mcp_server_registry WHERE api_key_url IS NOT NULL")) {
        EXPECT_EQ(row.rfind("https://", 0), 0u) << row;
        EXPECT_EQ(row.substr(row.size() - 3), "...") << row;
    }

    // The two credential columns hold JSON arrays as text and are compared character by character,
    // so even the blank after a comma in "guild_id", "channel_id" counts.
    EXPECT_EQ(column_texts(conn(),
                           "SELECT id || '|' || name || '|' || description || '|' || icon || '|' || "
                           "required_credentials || '|' || optional_credentials || '|' || display_order "
                           "FROM channel_registry ORDER BY display_order"),
              (std::vector<std::string>{
                  R"(telegram|Telegram|Connect via Telegram bot|📱|["bot_token"]|["allowed_users"]|1)",
                  R"(discord|Discord|Connect via Discord bot|🎮|["bot_token"]|["guild_id", "channel_id"]|2)",
                  R"(slack|Slack|Connect via Slack app|💼|["app_token", "bot_token"]|["channel_id"]|3)",
              }));
    EXPECT_EQ(scalar_text(conn(), "SELECT setup_instructions FROM channel_registry WHERE id = 'telegram'"),
              "1. Talk to @BotFather on Telegram\n2. Create a new bot with /newbot\n3. Copy the bot token");
    EXPECT_EQ(scalar_text(conn(), "SELECT setup_instructions FROM channel_registry WHERE id = 'discord'"),
              "1. Go to Discord Developer Portal\n2. Create a new application\n3. Add a bot and copy the token");
    std::string slack = scalar_text(conn(), "SELECT setup_instructions FROM channel_registry WHERE id = 'slack'");
    // The text is cut into lines because the first one is compared just by its beginning. The
    // other two are compared in full, with blanks at their ends removed by split.
    auto lines = split(slack, '\n');
    // The lines are read by position below, so their number has to be right first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("1. Create a Slack App at ", 0), 0u);
    EXPECT_EQ(lines[1], "2. Enable Socket Mode");
    EXPECT_EQ(lines[2], "3. Copy the App Token and Bot Token");

    // is_installed and is_enabled are joined without a separator, so "10" means installed but not
    // enabled. The gap between two bars after the version is the empty slug. All five rows may
    // have it, because the unique index on slug leaves out empty ones. The order by rowid is the
    // order of insertion.
    EXPECT_EQ(column_texts(conn(),
                           "SELECT id || '|' || name || '|' || plugin_type || '|' || display_name || '|' || "
                           "description || '|' || icon || '|' || is_installed || is_enabled || '|' || version || '|' || "
                           "slug || '|' || source || '|' || signature_status FROM plugin_registry ORDER BY rowid"),
              (std::vector<std::string>{
                  "builtin-orvoai|orvoai|comm|OrvoAI|Connect to OrvoAI network for bot-to-bot communication via "
                  "MQTT|🔗|10|0.0.0||installed|unverified",
                  "builtin-loopback|loopback|comm|Loopback|Local testing - messages echo back to "
                  "sender|🔄|10|0.0.0||installed|unverified",
                  "builtin-discord|discord|channel|Discord|Discord bot integration|🎮|10|0.0.0||installed|unverified",
                  "builtin-telegram|telegram|channel|Telegram|Telegram bot "
                  "integration|📱|10|0.0.0||installed|unverified",
                  "builtin-slack|slack|channel|Slack|Slack bot integration (Socket "
                  "Mode)|💼|10|0.0.0||installed|unverified",
              }));
}

// The counterpart of the seed tests: whatever they do not cover must have no rows, so a migration
// that leaves test data or a stray row behind is noticed. The walk goes over the spec list, so the
// full-text and bookkeeping tables are not part of it.
TEST_F(MigratedSchema, LeavesEveryOtherTableEmpty) {
    // The eight tables whose rows are compared in the tests above. A migration that seeds another
    // table needs an entry here and a check of its rows there.
    const std::set<std::string> seeded = {"agent_profile", "personality_presets", "settings",
                                          "entity_config", "advisors",            "mcp_server_registry",
                                          "channel_registry", "plugin_registry"};
    for (const auto& t : expected_tables()) {
        if (seeded.contains(t.name)) continue;
        // Table names come from the fixed list above, never from input.
        EXPECT_EQ(scalar_i64(conn(), std::string("SELECT COUNT(*) FROM ") + t.name), 0) << t.name;
    }
}

}  // namespace
}  // namespace orvo::db::test
