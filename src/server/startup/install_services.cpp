#include "server/startup/install_services.h"

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/agent_loader.h"
#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "db/cron_queries.h"
#include "mcp/connector_servers.h"
#include "qapp/agent/agent_config.h"
#include "qapp/auth/auth_status.h"
#include "qapp/plugins/plugins_startup.h"
#include "server/agents/agent_automations.h"
#include "server/agents/agent_row_sync.h"
#include "server/app_state.h"
#include "server/chat/chat_install_code.h"
#include "server/cloud_account/cloud_link.h"
#include "server/cloud_account/connect_code.h"
#include "server/plugins/plugin_watchers.h"
#include "server/state_parts.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/install/install_tasks.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

std::optional<db::AgentRow> agent_row(const db::Store& store, std::string_view id) {
    auto row = db::get_agent(store, id);
    return row && *row ? std::optional(**row) : std::nullopt;
}

void fill_agent_hooks(tools::AgentInstallHooks& hooks, const AppState& state,
                      const std::shared_ptr<agent::worker::AgentWorkers>& workers) {
    auto store = state.store;
    if (auto loader = state.agents.loader) {
        hooks.reload = [loader] { loader->reload(); };
        hooks.refresh_apps = [loader, store] {
            loader->reload();
            for (const auto& a : loader->list_loaded_agents())
                if (!a.def.id.empty()) store_agent_app_info(*store, a.def.id, a);
        };
    }
    hooks.register_bindings = [store](std::string_view id, const qapp::agent::AgentConfig& config) {
        register_agent_workflows(*store, id, config.workflows);
    };
    auto registry = state.agent_registry_slot;
    hooks.stop = [registry, workers, store, subscriptions = state.event_subscriptions](std::string_view id) {
        if (auto r = registry ? registry->get() : nullptr) r->deactivate(core::ascii_lowercase(id));
        if (workers) workers->remove(std::string(id));
        // Also those of an agent without a running worker.
        if (subscriptions) subscriptions->unsubscribe_agent(id);
        if (auto removed = db::delete_cron_jobs_like(*store, db::agent_cron_job_prefix(id)); !removed)
            log().warn("failed to remove the agent's schedule tasks", {{"agent", id}, {"error", removed.error().to_string()}});
    };
    hooks.activate = [registry, workers, store](std::string_view id) {
        auto r = registry ? registry->get() : nullptr;
        auto row = agent_row(*store, id);
        if (!r || !row) return;
        auto agent = tools::registry_agent_from_row(*row);
        agent.config.reset();  // its bindings are stored already
        if (auto activated = r->activate(agent); !activated) {
            log().warn("failed to activate installed agent", {{"agent", id}, {"error", activated.error().to_string()}});
            return;
        }
        if (workers) workers->restart(std::string(id));
    };
    // Only the plugins this agent requires count: another agent's plugin
    // that waits for a sign-in does not hold this one back.
    hooks.setup_needs = [plugins = state.plugin_store, store](std::string_view id) -> std::size_t {
        auto row = agent_row(*store, id);
        if (!plugins || !row || row->frontmatter.empty()) return 0;
        auto config = qapp::agent::parse_agent_config(row->frontmatter);
        if (!config) return 0;
        std::size_t needs = 0;
        for (const auto& slug : config->requires_.plugins)
            if (!qapp::check_plugin_auth(plugins, slug)) ++needs;
        return needs;
    };
}

// A plugin installed or updated takes effect without a restart.
void fill_plugin_hooks(tools::PluginInstallHooks& hooks, const AppState& state,
                       const std::shared_ptr<agent::worker::AgentWorkers>& workers) {
    std::weak_ptr<tools::ToolRegistry> registry = state.tools;
    hooks.refresh_tool = [registry](std::string_view) {
        if (auto r = registry.lock()) r->refresh_definition(tools::plugin_tool_name);
    };
    if (state.hooks && state.plugin_store)
        hooks.reload_hooks = [plugins = state.plugin_store, hook_registry = state.hooks](std::string_view slug) {
            qapp::register_found_plugin(plugins, std::string(slug), *hook_registry);
        };
    if (!workers) return;
    hooks.stop_shared_bridge = [workers](std::string_view slug) { workers->stop_shared_bridge(std::string(slug)); };
    hooks.restart_agents = [workers, store = state.store](std::string_view slug) {
        restart_plugin_watchers(*store, workers.get(), slug, false);
    };
}

}  // namespace

tools::InstallServices running_install_services(const AppState& state,
                                                std::shared_ptr<agent::worker::AgentWorkers> workers,
                                                const CloudLink& link) {
    tools::InstallServices services = install_services(state);
    if (!state.store) return services;
    fill_agent_hooks(services.agents, state, workers);
    fill_plugin_hooks(services.plugin_hooks, state, workers);
    if (auto integrations = state.integrations)
        services.connectors.add_servers =
            [integrations](const json& config, std::string_view id) -> std::expected<std::size_t, tools::InstallError> {
            auto added = mcp::add_connector_servers(*integrations, config, id);
            if (!added) return std::unexpected(tools::InstallError::failed(std::move(added.error())));
            return *added;
        };
    services.connect = [link](std::string_view code) -> std::expected<std::string, tools::InstallError> {
        auto bot = redeem_connect_code(link, code);
        if (!bot) return std::unexpected(tools::InstallError::failed(std::move(bot.error())));
        return std::move(*bot);
    };
    services.background = tools::InstallTasks::create();
    services.tool_events = state.tool_events;
    services.personal_kinn_id = state.personal_kinn_id;
    return services;
}

}  // namespace orvo::server
