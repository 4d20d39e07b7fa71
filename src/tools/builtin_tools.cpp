#include "tools/builtin_tools.h"

#include <array>

#include "config/data_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/event_tool/event_tool.h"
#include "tools/execute/execute_tool.h"
#include "tools/install/agent_artifact.h"
#include "tools/kinn_tool/kinn_tool.h"
#include "tools/message_tool/message_tool.h"
#include "tools/os/notebook.h"
#include "tools/os/os_tool.h"
#include "tools/plugin_tool/plugin_tool.h"
#include "tools/os/safeguard.h"
#include "tools/publisher_tool/publisher_tool.h"
#include "tools/registry.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::tools {
namespace {

constexpr std::array<BuiltinToolEntry, 13> kBuiltinToolSet = {{
    {"os", false},
    {"web", false},
    {"agent", false},
    {"event", false},
    {"skill", false},
    {"execute", true},
    {"message", false},
    {"work", true},
    {"publisher", true},
    {"notebook", true},
    {"plugin", false},
    {"vm", true},
    {"kinn", false},
}};

constexpr std::array<BuiltinToolEntry, 5> kStartupCompletion = {{
    {"tool_search", false},
    {"mcp", false},
    {"emit", false},
    {"work", false},
    {"a2ui", false},
}};

}  // namespace

std::span<const BuiltinToolEntry> builtin_tool_set() { return kBuiltinToolSet; }
std::span<const BuiltinToolEntry> startup_completion_tools() { return kStartupCompletion; }

BuiltinToolFactories default_builtin_tool_factories() {
    BuiltinToolFactories factories;
    factories.emplace("os", [](const BuiltinToolInputs& in) { return os::make_os_tool(os::system_desktop(), in.store); });
    factories.emplace("skill", [](const BuiltinToolInputs& in) {
        return make_skill_tool(in.skill_loader, in.store, in.events,
                               in.cloud_api_url.empty() ? std::nullopt : std::optional<std::string>(in.cloud_api_url),
                               in.install_services);
    });
    factories.emplace("execute",
                      [](const BuiltinToolInputs& in) { return make_execute_tool(in.skill_reader, in.sandbox); });
    factories.emplace("web", [](const BuiltinToolInputs& in) {
        auto config = web::web_config_from_env();
        config.hold_browser_permit = [registry = std::weak_ptr<ToolRegistry>(in.registry)]() -> std::shared_ptr<void> {
            auto r = registry.lock();
            if (!r) return nullptr;
            auto guard = r->browser_permit().acquire(core::CancellationToken::none());
            if (!guard) return nullptr;
            return std::make_shared<ResourcePermit::Guard>(std::move(*guard));
        };
        return web::make_web_tool(in.store, in.browser_executor, in.events, std::move(config));
    });
    factories.emplace("agent", [](const BuiltinToolInputs& in) -> std::shared_ptr<Tool> {
        if (!in.orchestrator_slot) return nullptr;
        auto tool = std::make_shared<AgentTool>(in.store, in.orchestrator_slot, in.agent_registry_slot,
                                                in.advisors, in.code_installer_slot, in.run_registry_slot,
                                                in.structured_runner_slot);
        AgentToolLinks links{in.cloud_api_url.empty() ? std::nullopt : std::optional<std::string>(in.cloud_api_url),
                             in.events, in.new_conversation, in.memory_services, nullptr};
        if (in.store) {
            links.upgrade_agent = [store = in.store](const comm::CloudClient& client, const std::string& id,
                                                     const std::string& name,
                                                     const std::string& kind) -> std::expected<void, std::string> {
                auto root = config::orvo_dir();
                if (!root) return std::unexpected(root.error().to_string());
                auto installed = install_agent_artifact(client, *store, *root, id, name, kind);
                if (!installed) return std::unexpected(installed.error().message());
                return {};
            };
        }
        tool->set_links(std::move(links));
        return tool;
    });
    factories.emplace("plugin", [](const BuiltinToolInputs& in) -> std::shared_ptr<Tool> {
        auto plugins = in.plugin_store ? in.plugin_store : (in.registry ? in.registry->plugin_store() : nullptr);
        if (!plugins) return nullptr;
        plugin::PluginToolState state;
        state.plugins = std::move(plugins);
        state.store = in.store;
        state.events = in.events;
        if (!in.cloud_api_url.empty()) state.cloud_api_url = in.cloud_api_url;
        state.bridges = in.channel_bridges;
        return plugin::make_plugin_tool(std::move(state));
    });
    factories.emplace("event", [](const BuiltinToolInputs& in) -> std::shared_ptr<Tool> {
        auto safeguard = in.registry ? in.registry->safeguard() : nullptr;
        return make_event_tool({.store = in.store,
                                .safeguard = safeguard ? safeguard : os::make_tool_safeguard(),
                                .agent_runner = in.agent_tasks});
    });
    factories.emplace("message", [](const BuiltinToolInputs& in) { return make_message_tool(in.store, in.events); });
    factories.emplace("kinn", [](const BuiltinToolInputs& in) {
        return in.comm_plugins ? make_kinn_tool(in.comm_plugins) : make_kinn_tool(in.cloud_transport);
    });
    factories.emplace("publisher", [](const BuiltinToolInputs& in) {
        return make_publisher_tool(in.store, in.cloud_api_url.empty() ? std::nullopt
                                                                      : std::optional<std::string>(in.cloud_api_url));
    });
    factories.emplace("notebook", [](const BuiltinToolInputs&) { return os::make_notebook_tool(); });
    return factories;
}

void register_builtin_tools(const BuiltinToolInputs& inputs, const BuiltinToolFactories& factories) {
    if (!inputs.registry) return;
    ToolRegistry& registry = *inputs.registry;
    registry.set_browser_executor(inputs.browser_executor);
    for (const auto& entry : kBuiltinToolSet) {
        auto it = factories.find(entry.name);
        if (it == factories.end() || !it->second) continue;
        auto tool = it->second(inputs);
        if (!tool) continue;
        if (entry.deferred) {
            registry.register_deferred(std::move(tool));
        } else {
            registry.register_tool(std::move(tool));
        }
    }
}

}  // namespace orvo::tools
