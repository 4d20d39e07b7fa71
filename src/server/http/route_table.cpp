#include "server/http/route_table.h"

#include <vector>

namespace orvo::server {

namespace {

struct Row {
    std::string_view method;
    std::string_view path;
    std::string_view handler;
    std::string_view owner = {};  // the group's owner when empty
    unsigned stages = ~0u;        // the group's stages when ~0u
};

struct GroupRows {
    RouteGroup group;
    std::string_view owner;
    std::vector<Row> rows;
};

std::vector<ApiRoute> assemble() {
    // clang-format off
    const std::vector<GroupRows> groups = {
        {RouteGroup::A, "64", {
            {"POST", "/auth/login", "auth_login"},
            {"POST", "/auth/register", "auth_register"},
            {"POST", "/auth/refresh", "auth_refresh"},
            {"POST", "/auth/forgot", "auth_forgot"},
            {"POST", "/auth/reset", "auth_reset"},
            {"POST", "/auth/verify", "auth_verify"},
            {"POST", "/auth/resend", "auth_resend"},
        }},
        {RouteGroup::B1, "64", {
            {"GET", "/auth/config", "auth_config"},
        }},
        {RouteGroup::B2, "64", {
            {"GET", "/setup/status", "setup_status"},
            {"POST", "/setup/admin", "setup_admin"},
            {"POST", "/setup/complete", "setup_complete"},
            {"GET", "/setup/personality", "get_setup_personality"},
            {"PUT", "/setup/personality", "update_setup_personality"},
        }},
        {RouteGroup::B3, "14", {
            {"GET", "/chats", "list_chats"},
            {"POST", "/chats", "new_chat"},
            {"GET", "/chats/days", "chat_days"},
            {"GET", "/chats/history/{day}", "chat_history_day"},
            {"GET", "/chats/companion", "companion_chat"},
            {"POST", "/chats/companion/new", "new_companion_chat"},
            {"GET", "/chats/search", "search_chats"},
            {"POST", "/chats/message", "send_chat_message"},
            {"GET", "/chats/{id}", "show_chat"},
            {"PUT", "/chats/{id}", "update_chat"},
            {"DELETE", "/chats/{id}", "remove_chat"},
            {"GET", "/chats/{id}/messages", "list_chat_messages"},
            {"GET", "/chats/{chat_id}/tool-output/{tool_call_id}", "get_tool_output"},
            {"POST", "/chats/messages/{id}/edit", "edit_chat_message"},
        }},
        {RouteGroup::B4, "58", {
            {"GET", "/agent/voice-sample/{voice_id}", "voice_sample", "66"},
            {"GET", "/agent/sessions", "list_sessions"},
            {"DELETE", "/agent/sessions/{id}", "delete_session"},
            {"GET", "/agent/sessions/{id}/messages", "session_messages"},
            {"GET", "/agent/settings", "get_agent_settings"},
            {"PUT", "/agent/settings", "update_agent_settings"},
            {"GET", "/agent/profile", "get_agent_profile"},
            {"PUT", "/agent/profile", "update_agent_profile"},
            {"GET", "/agent/status", "agent_status"},
            {"GET", "/agent/handle-available", "handle_available"},
            {"GET", "/agent/system-info", "system_info"},
            {"GET", "/agent/personality-presets", "personality_presets"},
            {"GET", "/agent/heartbeat", "get_heartbeat"},
            {"PUT", "/agent/heartbeat", "update_heartbeat"},
            {"GET", "/agent/lanes", "list_lanes"},
            {"GET", "/agent/advisors", "list_advisors"},
            {"POST", "/agent/advisors", "create_advisor"},
            {"GET", "/agent/advisors/{name}", "get_advisor"},
            {"PUT", "/agent/advisors/{name}", "update_advisor"},
            {"DELETE", "/agent/advisors/{name}", "delete_advisor"},
            {"GET", "/agent/channels/{channelId}/messages", "channel_messages"},
            {"POST", "/agent/channels/{channelId}/send", "channel_send"},
            {"GET", "/agent/ws", "agent_events_ws", "13"},
        }},
        {RouteGroup::B5, "59", {
            {"GET", "/memories", "list_memories"},
            {"GET", "/memories/search", "search_memories"},
            {"GET", "/memories/stats", "memory_stats"},
            {"GET", "/memories/{id}", "get_memory"},
            {"PUT", "/memories/{id}", "update_memory"},
            {"DELETE", "/memories/{id}", "delete_memory"},
        }},
        {RouteGroup::B6, "59", {
            {"GET", "/providers", "list_providers"},
            {"POST", "/providers", "create_provider"},
            {"GET", "/providers/{id}", "get_provider"},
            {"PUT", "/providers/{id}", "update_provider"},
            {"DELETE", "/providers/{id}", "delete_provider"},
            {"POST", "/providers/{id}/test", "test_provider"},
            {"GET", "/models", "list_models"},
            {"PUT", "/models/config", "update_model_config"},
            {"PUT", "/models/task-routing", "update_task_routing"},
            {"PUT", "/models/cli/{cliId}", "toggle_cli_provider"},
            {"PUT", "/models/{provider}/{modelId}", "update_model"},
            {"GET", "/local-models/status", "local_models_status"},
        }},
        {RouteGroup::B7, "57", {
            {"GET", "/extensions", "list_extensions"},
            {"POST", "/skills", "create_skill"},
            {"GET", "/skills/{name}", "get_skill"},
            {"PUT", "/skills/{name}", "update_skill"},
            {"DELETE", "/skills/{name}", "delete_skill"},
            {"GET", "/skills/{name}/content", "skill_content"},
            {"POST", "/skills/{name}/toggle", "toggle_skill"},
            {"GET", "/skills/{name}/secrets", "get_skill_secrets"},
            {"PUT", "/skills/{name}/secrets", "set_skill_secrets"},
            {"DELETE", "/skills/{name}/secrets/{key}", "delete_skill_secret"},
        }},
        {RouteGroup::B8, "57", {
            {"GET", "/tasks", "list_tasks"},
            {"POST", "/tasks", "create_task"},
            {"GET", "/tasks/{name}", "get_task"},
            {"PUT", "/tasks/{name}", "update_task"},
            {"DELETE", "/tasks/{name}", "delete_task"},
            {"POST", "/tasks/{name}/toggle", "toggle_task"},
            {"POST", "/tasks/{name}/run", "run_task"},
            {"GET", "/tasks/{name}/history", "task_history"},
        }},
        {RouteGroup::B9, "60", {
            {"GET", "/integrations", "list_integrations"},
            {"POST", "/integrations", "create_integration"},
            {"GET", "/integrations/registry", "integration_registry"},
            {"GET", "/mcp/servers", "integration_registry"},
            {"GET", "/integrations/tools", "integration_tools"},
            {"GET", "/integrations/{id}", "get_integration"},
            {"PUT", "/integrations/{id}", "update_integration"},
            {"DELETE", "/integrations/{id}", "delete_integration"},
            {"GET", "/integrations/{id}/tool-permissions", "get_tool_permissions"},
            {"PUT", "/integrations/{id}/tool-permissions", "update_tool_permissions"},
            {"POST", "/integrations/{id}/test", "test_integration"},
            {"POST", "/integrations/{id}/connect", "connect_integration"},
            {"GET", "/integrations/{id}/oauth-url", "integration_oauth_url"},
            {"POST", "/integrations/{id}/reauthenticate", "reauthenticate_integration"},
            {"GET", "/integrations/oauth/callback", "integration_oauth_callback"},
        }},
        {RouteGroup::B10, "58", {
            {"GET", "/browser/status", "browser_status"},
        }},
        {RouteGroup::B11, "58", {
            {"GET", "/update/check", "check_update"},
            {"POST", "/update/apply", "apply_update"},
        }},
        {RouteGroup::B12, "65", {
            {"POST", "/files/browse", "browse_files"},
            {"POST", "/files/pick", "pick_file"},
            {"POST", "/files/pick-folder", "pick_folder"},
            {"POST", "/files/upload", "upload_file"},
            {"GET", "/files/{*path}", "serve_file"},
            {"GET", "/comm-files/{id}", "serve_comm_file"},
        }},
        {RouteGroup::B13, "63", {
            {"GET", "/orvoai/oauth/start", "orvoai_oauth_start"},
            {"GET", "/orvoai/oauth/status", "orvoai_oauth_status"},
            {"GET", "/orvoai/account", "orvoai_account"},
            {"DELETE", "/orvoai/account", "orvoai_unlink_account"},
            {"GET", "/orvoai/status", "orvoai_status"},
            {"GET", "/orvoai/ravik/usage", "ravik_usage"},
            {"POST", "/orvoai/ravik/usage/refresh", "refresh_ravik_usage"},
            {"GET", "/orvoai/open", "orvoai_open"},
            {"POST", "/orvoai/connect", "orvoai_connect"},
            {"GET", "/orvoai/billing/prices", "billing_prices"},
            {"GET", "/orvoai/billing/subscription", "billing_subscription"},
            {"POST", "/orvoai/billing/checkout", "billing_checkout"},
            {"POST", "/orvoai/billing/subscribe", "billing_subscribe"},
            {"POST", "/orvoai/billing/portal", "billing_portal"},
            {"POST", "/orvoai/billing/setup-intent", "billing_setup_intent"},
            {"POST", "/orvoai/billing/cancel", "billing_cancel"},
            {"GET", "/orvoai/billing/invoices", "billing_invoices"},
            {"GET", "/orvoai/billing/payment-methods", "billing_payment_methods"},
            {"GET", "/orvoai/referral-code", "referral_code"},
            {"POST", "/orvoai/reconnect", "orvoai_reconnect"},
            {"GET", "/orvoai/share/targets", "share_targets"},
            {"POST", "/orvoai/share", "share_document"},
        }},
        {RouteGroup::B14, "57", {
            {"GET", "/workflows", "list_workflows"},
            {"POST", "/workflows", "install_workflow"},
            {"GET", "/workflows/{id}", "get_workflow"},
            {"PUT", "/workflows/{id}", "update_workflow"},
            {"DELETE", "/workflows/{id}", "delete_workflow"},
            {"POST", "/workflows/{id}/toggle", "toggle_workflow"},
            {"POST", "/workflows/{id}/run", "run_workflow"},
            {"GET", "/workflows/{id}/runs", "list_workflow_runs"},
            {"GET", "/workflows/{id}/runs/{runId}", "get_workflow_run"},
            {"POST", "/workflows/{id}/runs/{runId}/cancel", "cancel_workflow_run"},
            {"GET", "/workflows/{id}/bindings", "get_workflow_bindings"},
            {"PUT", "/workflows/{id}/bindings", "update_workflow_bindings"},
        }},
        {RouteGroup::B15, "56", {
            {"GET", "/agents", "list_agents"},
            {"POST", "/agents", "create_agent"},
            {"GET", "/agents/{id}", "get_agent"},
            {"PUT", "/agents/{id}", "update_agent"},
            {"DELETE", "/agents/{id}", "delete_agent"},
            {"POST", "/agents/{id}/toggle", "toggle_agent"},
            {"GET", "/agents/{id}/operations", "agent_operations"},
            {"POST", "/agents/workflow-runs/{run_id}/approval", "answer_workflow_approval"},
            {"GET", "/agents/workflow-runs/{run_id}/approval", "get_workflow_approval"},
            {"GET", "/agents/learnings/{id}", "agent_learnings"},
            {"POST", "/agents/learnings/{id}/resolve", "resolve_learning"},
            {"GET", "/agents/active", "active_agents"},
            {"GET", "/agents/event-sources", "event_sources"},
            {"POST", "/agents/{id}/activate", "activate_agent"},
            {"POST", "/agents/{id}/deactivate", "deactivate_agent"},
            {"POST", "/agents/{id}/duplicate", "duplicate_agent"},
            {"POST", "/agents/{id}/chat", "agent_chat", "55"},
            {"GET", "/agents/{id}/workflows", "list_agent_bindings", "55"},
            {"POST", "/agents/{id}/workflows", "create_agent_binding", "55"},
            {"PUT", "/agents/{id}/workflows/{binding_name}", "update_agent_binding", "55"},
            {"DELETE", "/agents/{id}/workflows/{binding_name}", "delete_agent_binding", "55"},
            {"POST", "/agents/{id}/workflows/{binding_name}/toggle", "toggle_agent_binding", "55"},
            {"PUT", "/agents/{id}/inputs", "set_agent_inputs", "55"},
            {"POST", "/agents/{id}/setup", "run_agent_setup", "55"},
            {"POST", "/agents/{id}/reload", "reload_agent", "55"},
            {"POST", "/agents/{id}/check-update", "check_agent_update", "55"},
            {"POST", "/agents/{id}/apply-update", "apply_agent_update", "55"},
            {"GET", "/agents/{id}/stats", "agent_stats", "55"},
            {"GET", "/agents/{id}/runs", "agent_runs", "55"},
            {"POST", "/agents/{id}/workflows/{name}/run", "run_agent_workflow", "55"},
            {"GET", "/agents/{id}/surfaces", "agent_surfaces", "53"},
            {"GET", "/agents/{id}/theme.css", "agent_theme_css", "55"},
            {"GET", "/agents/{id}/chats", "list_agent_chats", "55"},
            {"POST", "/agents/{id}/chats", "create_agent_chat", "55"},
            {"POST", "/agents/{id}/chats/{chat_id}/activate", "activate_agent_chat", "55"},
            {"GET", "/agents/{id}/channels", "list_agent_channels", "55"},
            {"POST", "/agents/{id}/channels/{plugin_slug}/enable", "enable_agent_channel", "55"},
            {"POST", "/agents/{id}/channels/{plugin_slug}/disable", "disable_agent_channel", "55"},
            {"PUT", "/agents/{id}/channels/{plugin_slug}/config", "agent_channel_config", "55"},
            {"POST", "/agents/{id}/workflow/chat", "workflow_builder_chat", "55"},
        }},
        {RouteGroup::B16, "65", {
            {"GET", "/commander/graph", "commander_graph"},
            {"PUT", "/commander/layout", "save_commander_layout"},
            {"POST", "/commander/teams", "create_team"},
            {"PUT", "/commander/teams/{id}", "update_team"},
            {"DELETE", "/commander/teams/{id}", "delete_team"},
            {"POST", "/commander/edges", "create_edge"},
            {"DELETE", "/commander/edges/{id}", "delete_edge"},
        }},
        {RouteGroup::B17, "61", {
            {"GET", "/plugins", "list_plugins"},
            {"GET", "/plugins/events", "all_plugin_events"},
            {"GET", "/plugins/oauth/relay", "plugin_oauth_relay"},
            {"DELETE", "/plugins/{slug}", "remove_plugin"},
            {"POST", "/plugins/{slug}/toggle", "toggle_plugin"},
            {"GET", "/plugins/{slug}/events", "plugin_events"},
            {"GET", "/plugins/{slug}/dependents", "plugin_dependents"},
            {"POST", "/plugins/{slug}/auth/login", "plugin_login"},
            {"POST", "/plugins/{slug}/accounts/login", "plugin_account_login"},
            {"GET", "/plugins/{slug}/accounts", "plugin_accounts"},
            {"DELETE", "/plugins/{slug}/accounts", "remove_plugin_account"},
            {"POST", "/plugins/{slug}/auth/logout", "plugin_logout"},
            {"GET", "/plugins/{slug}/auth/status", "plugin_auth_status"},
            {"GET", "/plugins/{slug}/config", "get_plugin_config"},
            {"PUT", "/plugins/{slug}/config", "update_plugin_config"},
            {"GET", "/plugins/{slug}/diagnostics", "plugin_diagnostics"},
            {"POST", "/plugins/{slug}/setup", "plugin_setup_step"},
            {"GET", "/plugins/{slug}/help", "plugin_help"},
            {"POST", "/plugins/{slug}/help/chat", "plugin_help_chat"},
            {"*", "/plugins/{slug}/api/{*path}", "plugin_api_proxy"},
        }},
        {RouteGroup::B18, "62", {
            {"GET", "/store/products", "list_products"},
            {"GET", "/store/browse", "browse_store"},
            {"GET", "/store/products/top", "top_products"},
            {"GET", "/store/featured", "featured_products"},
            {"GET", "/store/categories", "store_categories"},
            {"GET", "/store/marketplace-map", "marketplace_map"},
            {"GET", "/store/screenshots/{type}", "store_screenshots"},
            {"GET", "/store/products/{id}", "get_product"},
            {"GET", "/store/products/{id}/reviews", "product_reviews"},
            {"POST", "/store/products/{id}/reviews", "submit_review"},
            {"GET", "/store/products/{id}/similar", "similar_products"},
            {"GET", "/store/products/{id}/media", "product_media"},
            {"GET", "/store/products/{id}/feedback", "product_feedback"},
            {"POST", "/store/products/{id}/feedback", "submit_feedback"},
            {"POST", "/store/products/{id}/install", "install_product"},
            {"DELETE", "/store/products/{id}/install", "uninstall_product"},
            {"GET", "/store/orgs", "store_orgs"},
            {"GET", "/store/collections", "list_collections"},
            {"POST", "/store/collections", "create_collection"},
            {"GET", "/store/collections/{id}", "get_collection"},
            {"PUT", "/store/collections/{id}", "update_collection"},
            {"DELETE", "/store/collections/{id}", "delete_collection"},
            {"POST", "/store/collections/{id}/items", "add_collection_item"},
            {"DELETE", "/store/collections/{id}/items/{item_id}", "remove_collection_item"},
        }},
        {RouteGroup::B19, "64", {
            {"GET", "/entity-config/{entity_type}/{entity_id}", "get_entity_config"},
            {"PUT", "/entity-config/{entity_type}/{entity_id}", "update_entity_config"},
            {"DELETE", "/entity-config/{entity_type}/{entity_id}", "delete_entity_config"},
        }},
        {RouteGroup::B20, "64", {
            {"GET", "/notifications", "list_notifications"},
            {"PUT", "/notifications/{id}/read", "mark_notification_read"},
            {"PUT", "/notifications/read-all", "mark_all_notifications_read"},
            {"DELETE", "/notifications/{id}", "delete_notification"},
            {"GET", "/notifications/unread-count", "unread_notification_count"},
        }},
        {RouteGroup::B21, "54", {
            {"GET", "/apps/{agent_id}/ui/", "app_ui_index"},
            {"GET", "/apps/{agent_id}/ui/{*path}", "app_ui_file"},
            {"*", "/apps/{agent_id}/api/{*path}", "app_api_proxy"},
            {"POST", "/apps/{agent_id}/agents/invoke", "app_invoke_agent"},
            {"POST", "/apps/{agent_id}/agents/stream", "app_stream_agent"},
            {"POST", "/apps/{agent_id}/ravik/complete", "app_ravik_complete"},
            {"POST", "/apps/{agent_id}/ravik/stream", "app_ravik_stream"},
            {"GET", "/apps/{agent_id}/storage", "app_storage_keys"},
            {"GET", "/apps/{agent_id}/storage/{key}", "app_storage_get"},
            {"PUT", "/apps/{agent_id}/storage/{key}", "app_storage_put"},
            {"DELETE", "/apps/{agent_id}/storage/{key}", "app_storage_delete"},
            {"POST", "/apps/{agent_id}/http/proxy", "app_http_proxy"},
            {"GET", "/apps/{agent_id}/identity", "app_identity"},
        }},
        {RouteGroup::B22, "62", {
            {"POST", "/artifacts/check-updates", "check_artifact_updates"},
            {"GET", "/artifacts/updates", "list_artifact_updates"},
            {"POST", "/artifacts/{id}/apply-update", "apply_artifact_update"},
            {"PUT", "/artifacts/{id}/auto-update", "set_artifact_auto_update"},
            {"GET", "/artifacts/update-settings", "get_update_settings"},
            {"PUT", "/artifacts/update-settings", "update_update_settings"},
            {"GET", "/artifacts/update-history", "artifact_update_history"},
        }},
        {RouteGroup::B23, "64", {
            {"GET", "/user/me/profile", "get_user_profile"},
            {"PUT", "/user/me/profile", "update_user_profile"},
            {"GET", "/user/me/preferences", "get_user_preferences"},
            {"PUT", "/user/me/preferences", "update_user_preferences"},
            {"GET", "/user/me/permissions", "get_user_permissions"},
            {"PUT", "/user/me/permissions", "update_user_permissions"},
            {"PUT", "/user/me/approved-commands", "update_approved_commands"},
            {"POST", "/user/me/accept-terms", "accept_terms"},
        }},
        {RouteGroup::B24, "62", {
            {"POST", "/codes", "redeem_code"},
            {"POST", "/deps/approve", "approve_deps"},
            {"GET", "/runs/active", "get_active_runs", "12"},
        }},
        {RouteGroup::C, "64", {
            // Without an Authorization header these act as the local user.
            {"GET", "/user/me", "get_me", {}, kOptionalToken},
            {"PUT", "/user/me", "update_me", {}, kOptionalToken},
            {"DELETE", "/user/me", "delete_me"},
            {"POST", "/user/me/change-password", "change_password"},
        }},
    };
    // clang-format on
    std::vector<ApiRoute> out;
    for (const auto& g : groups) {
        for (const auto& r : g.rows) {
            out.push_back({r.method, r.path, g.group, r.stages == ~0u ? group_stages(g.group) : r.stages,
                           r.owner.empty() ? g.owner : r.owner, r.handler});
        }
    }
    return out;
}

}  // namespace

std::span<const ApiRoute> api_route_table() {
    static const std::vector<ApiRoute> table = assemble();
    return table;
}

unsigned group_stages(RouteGroup group) {
    switch (group) {
        case RouteGroup::A: return kSignInLimit;
        case RouteGroup::C: return kTokenCheck;
        default: return kNoStage;
    }
}

std::string_view group_name(RouteGroup group) {
    static constexpr std::string_view names[] = {"A",   "B1",  "B2",  "B3",  "B4",  "B5",  "B6",  "B7",  "B8",
                                                 "B9",  "B10", "B11", "B12", "B13", "B14", "B15", "B16", "B17",
                                                 "B18", "B19", "B20", "B21", "B22", "B23", "B24", "C"};
    return names[static_cast<std::size_t>(group)];
}

std::span<const TopLevelRoute> top_level_route_table() {
    static const std::vector<TopLevelRoute> table = {
        {"GET", "/health", "health_check"},
        {"GET", "/server.json", "server_info"},
        {"POST", "/agent/mcp", "mcp_endpoint"},
        {"GET", "/.well-known/oauth-protected-resource", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-protected-resource/{*path}", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-authorization-server", "oauth_discovery_not_found"},
        {"GET", "/.well-known/oauth-authorization-server/{*path}", "oauth_discovery_not_found"},
        {"GET", "/.well-known/openid-configuration", "oauth_discovery_not_found"},
        {"GET", "/auth/orvoai/callback", "orvoai_oauth_callback"},
        {"GET", "/ws", "ws_upgrade", true},
        {"GET", "/ws/app/{agent_id}", "app_ws_upgrade", true},
        {"GET", "/ws/extension", "extension_ws_upgrade", true},
        {"GET", "/ws/voice/conversation", "voice_ws_upgrade", true},
        {"GET", "/apps/{agent_id}/ui/{*path}", "serve_app_ui"},
        {"GET", "/sdk/orvo.global.js", "app_sdk_script"},
    };
    return table;
}

}  // namespace orvo::server
