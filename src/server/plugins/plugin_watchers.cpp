#include "server/plugins/plugin_watchers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "core/log_result.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/artifact_queries.h"
#include "db/notification_queries.h"
#include "server/plugins/plugins_log.h"

namespace orvo::server {

namespace {

constexpr std::int64_t kAgentsLooked = 1000;

bool watches(const db::AgentWorkflowRow& binding, std::string_view slug) {
    if (binding.trigger_type != "watch") return false;
    auto config = nlohmann::json::parse(binding.trigger_config, nullptr, false);
    if (!config.is_object()) return false;
    auto plugin = config.find("plugin");
    return plugin != config.end() && plugin->is_string() && plugin->get<std::string>() == slug;
}

bool carries_channel(const db::Store& store, const std::string& agent_id, std::string_view slug) {
    auto channels = db::list_channel_bindings(store, agent_id);
    if (!channels) return false;
    return std::ranges::any_of(*channels, [&](const db::ChannelBinding& c) { return c.is_enabled && c.plugin_slug == slug; });
}

}  // namespace

std::vector<std::string> agents_using_plugin(const db::Store& store, std::string_view slug) {
    std::vector<std::string> out;
    auto agents = db::list_agents(store, kAgentsLooked);
    if (!agents) return out;
    for (const auto& a : *agents) {
        if (!a.is_enabled) continue;
        auto bindings = db::list_agent_workflows(store, a.id);
        const bool watching =
            bindings && std::ranges::any_of(*bindings, [&](const db::AgentWorkflowRow& b) { return watches(b, slug); });
        if (watching || carries_channel(store, a.id, slug)) out.push_back(a.id);
    }
    return out;
}

void restart_plugin_watchers(const db::Store& store, agent::worker::AgentWorkers* workers, std::string_view slug,
                             bool after_sign_in) {
    if (!workers) return;
    for (const auto& agent_id : agents_using_plugin(store, slug)) {
        if (after_sign_in) {
            core::warn_if_failed(plugins_log(), "failed to remove the sign-in notice",
                                 db::delete_notification(store, "auth-required:" + agent_id + ":" + std::string(slug), ""));
            plugins_log().info("restarting agent worker after plugin auth", {{"agent", agent_id}, {"plugin", slug}});
        } else {
            plugins_log().info("restarting agent worker after plugin change", {{"agent", agent_id}, {"plugin", slug}});
        }
        workers->restart(agent_id);
    }
}

}  // namespace orvo::server
