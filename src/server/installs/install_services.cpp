/*
 * Builds the hooks through which installers act on the running program and puts them where
 * installers find them. running_install_services copies the base services and adds the agent,
 * plugin, connector and account hooks; start_install_services publishes the result in a slot and
 * then starts the dependency installs of newly created agents. The hooks capture their own copies
 * of the pointers they use, so they can run after the parts struct is gone. A missing part leaves
 * its hook as the base had it, or turns that step into nothing.
 */
#include "server/installs/install_services.h"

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
#include "server/chat/chat_install_code.h"
#include "server/cloud_account/connect_code.h"
#include "server/plugins/plugin_watchers.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/install/install_services_slot.h"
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

// A failed query and a missing row both come back as nullopt, so callers treat them alike.
std::optional<db::AgentRow> agent_row(const db::Store& store, std::string_view id) {
    auto row = db::get_agent(store, id);
    return row && *row ? std::optional(**row) : std::nullopt;
}

void fill_agent_hooks(tools::AgentInstallHooks& hooks, const RunningInstallParts& parts) {
    const auto& store = parts.base.store;
    const auto& workers = parts.workers;
    if (auto loader = parts.agent_loader) {
        hooks.reload = [loader] { loader->reload(); };
        hooks.refresh_apps = [loader, store] {
            loader->reload();
            // Runs after the reload, so the stored app values come from the definitions as they
            // are on disk now; an agent without an id has no key to store under and is passed
            // over.
            for (const auto& a : loader->list_loaded_agents())
                if (!a.def.id.empty()) store_agent_app_info(*store, a.def.id, a);
        };
    }
    hooks.register_bindings = [store](std::string_view id, const qapp::agent::AgentConfig& config) {
        register_agent_workflows(*store, id, config.workflows);
    };
    auto registry = parts.agent_registry;
    hooks.stop = [registry, workers, store, subscriptions = parts.subscriptions](std::string_view id) {
        // The registry is asked for at each call rather than captured, so one put into the slot
        // later is still found. It gets the id in lower case, while the steps below use the id as
        // given.
        if (auto r = registry ? registry->get() : nullptr) r->deactivate(core::ascii_lowercase(id));
        if (workers) workers->remove(std::string(id));
        // Also those of an agent without a running worker.
        if (subscriptions) subscriptions->unsubscribe_agent(id);
        if (auto removed = db::delete_cron_jobs_like(*store, db::agent_cron_job_prefix(id)); !removed)
            log().warn("failed to remove the agent's schedule tasks",
                       {{"agent", id}, {"error", removed.error().to_string()}});
    };
    hooks.activate = [registry, workers, store](std::string_view id) {
        auto r = registry ? registry->get() : nullptr;
        auto row = agent_row(*store, id);
        // Without a registry or a stored row there is nothing to activate, and the hook returns
        // without a log entry.
        if (!r || !row) return;
        auto agent = tools::registry_agent_from_row(*row);
        agent.config.reset();  // its bindings are stored already
        if (auto activated = r->activate(agent); !activated) {
            log().warn("failed to activate installed agent", {{"agent", id}, {"error", activated.error().to_string()}});
            return;
        }
        // Reached only after a successful activation, so a refused agent gets no worker restart.
        if (workers) workers->restart(std::string(id));
    };
    // Only the plugins this agent requires count: another agent's plugin
    // that waits for a sign-in does not hold this one back.
    hooks.setup_needs = [plugins = parts.base.plugins, store](std::string_view id) -> std::size_t {
        auto row = agent_row(*store, id);
        if (!plugins || !row || row->frontmatter.empty()) return 0;
        auto config = qapp::agent::parse_agent_config(row->frontmatter);
        if (!config) return 0;
        // Counts the required plugins whose sign-in check does not pass: with three required and
        // one signed in, the result is 2. Whatever cannot be looked up or parsed above counts as
        // 0, so it holds no install back.
        std::size_t needs = 0;
        for (const auto& slug : config->requires_.plugins)
            if (!qapp::check_plugin_auth(plugins, slug)) ++needs;
        return needs;
    };
}

// A plugin installed or updated takes effect without a restart.
void fill_plugin_hooks(tools::PluginInstallHooks& hooks, const RunningInstallParts& parts) {
    const auto& workers = parts.workers;
    // Held weakly, so this hook does not keep the tool registry alive and does nothing once the
    // registry is gone.
    std::weak_ptr<tools::ToolRegistry> registry = parts.tools;
    hooks.refresh_tool = [registry](std::string_view) {
        if (auto r = registry.lock()) r->refresh_definition(tools::plugin_tool_name);
    };
    if (parts.hooks && parts.base.plugins)
        hooks.reload_hooks = [plugins = parts.base.plugins, hook_registry = parts.hooks](std::string_view slug) {
            qapp::register_found_plugin(plugins, std::string(slug), *hook_registry);
        };
    // The two hooks below act on workers and stay as the base had them when there are none.
    if (!workers) return;
    hooks.stop_shared_bridge = [workers](std::string_view slug) { workers->stop_shared_bridge(std::string(slug)); };
    hooks.restart_agents = [workers, store = parts.base.store](std::string_view slug) {
        restart_plugin_watchers(*store, workers.get(), slug, false);
    };
}

}  // namespace

tools::InstallServices running_install_services(RunningInstallParts parts) {
    tools::InstallServices services = parts.base;
    if (!services.store) return services;
    fill_agent_hooks(services.agents, parts);
    fill_plugin_hooks(services.plugin_hooks, parts);
    if (auto integrations = parts.integrations)
        services.connectors.add_servers =
            [integrations](const json& config, std::string_view id) -> std::expected<std::size_t, tools::InstallError> {
            auto added = mcp::add_connector_servers(*integrations, config, id);
            if (!added) return std::unexpected(tools::InstallError::failed(std::move(added.error())));
            return *added;
        };
    // The link is moved out of the parts here, after the fill functions have read what they need
    // from them.
    services.connect =
        [link = std::move(parts.link)](std::string_view code) -> std::expected<std::string, tools::InstallError> {
        auto bot = redeem_connect_code(link, code);
        if (!bot) return std::unexpected(tools::InstallError::failed(std::move(bot.error())));
        return std::move(*bot);
    };
    services.background = tools::InstallTasks::create();
    services.tool_events = std::move(parts.tool_events);
    services.personal_kinn_id = std::move(parts.personal_kinn_id);
    return services;
}

void start_install_services(RunningInstallParts parts, const std::shared_ptr<tools::InstallServicesSlot>& slot,
                            tools::CodeInstallerSlot* installer, std::vector<NewAgentDefinition> created) {
    if (!slot) return;
    // Taken before the parts are moved away, because the last step still needs the store.
    auto store = parts.base.store;
    slot->set(std::make_shared<const tools::InstallServices>(running_install_services(std::move(parts))));
    // Set after the slot is filled, since the installer reaches the services through that slot.
    if (installer) installer->set(tools::make_code_installer(slot));
    if (store && !created.empty()) install_new_agent_dependencies(*store, slot->get(), std::move(created));
}

}  // namespace orvo::server
