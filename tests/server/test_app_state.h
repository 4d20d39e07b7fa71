#pragma once
// A test's application state, kept behind this class so that a test reaches
// the parts it arranges and reads (the store, the hub, the runner, the
// answer tables, ...) and the bundles the routes and services are built
// from, without including the state's own header: a change to the state
// then rebuilds this one file of the tests, not every test that assembles
// a server.
//
// Every accessor returns the state's own member, so assigning through it
// replaces the member for everything built afterwards, as assigning the
// member did (the holder's constness does not reach the state, as a
// handle's does not reach what it points to). The bundles are built from the state as it is at the call.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/rwlock.h"
#include "net/router.h"
#include "server/approval_table.h"
#include "server/locked.h"
#include "server/router_parts.h"
#include "tools/events.h"

namespace orvo::db {
class Store;
}
namespace orvo::config {
struct ModelsConfig;
class CliToolsDetection;
}  // namespace orvo::config
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
class InstallServicesSlot;
struct InstallServices;
}  // namespace orvo::tools
namespace orvo::agent {
struct PendingPlanApprovals;
class Runner;
class ProviderList;
class PendingApprovals;
class SessionManager;
}  // namespace orvo::agent
namespace orvo::agent::goals {
class GoalTracker;
}
namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::qapp {
class PluginStore;
}
namespace orvo::comm {
class CommPluginManager;
}
namespace orvo::workflow {
class EventSubscriptionTable;
}
namespace orvo::server::apps {
class AppRegistry;
class AppLifecycle;
}  // namespace orvo::server::apps
namespace orvo::mcp {
class McpBridge;
class IntegrationService;
}  // namespace orvo::mcp

namespace orvo::server {
struct AppState;
struct AgentsBundle;
class EventHub;
class RunRegistry;
class LaneQueue;
class LaneManager;
struct PresenceTable;
class WorkflowManager;
class ChannelProviderRegistry;
class PendingRequests;
class GatewayUsageSnapshot;
struct InboundState;
struct ChatDispatchParts;
struct RunStarter;
struct InboundServices;
struct CompactParts;
struct ProviderReloadParts;
struct ModelRoutingParts;
struct ModelRoutes;
struct AgentsRoutes;
struct StatusRoutes;
struct WorkflowEvents;
struct CloudLink;
namespace mcp_server {
struct McpServerParts;
}
}  // namespace orvo::server

namespace orvo::server::test {

class TestAppState {
public:
    TestAppState();
    ~TestAppState();
    TestAppState(TestAppState&&) noexcept;
    TestAppState& operator=(TestAppState&&) noexcept;
    TestAppState(const TestAppState&) = delete;
    TestAppState& operator=(const TestAppState&) = delete;

    // ---- the members a test arranges and reads ----
    config::Config& config() const;
    std::shared_ptr<db::Store>& store() const;
    std::shared_ptr<EventHub>& hub() const;
    std::shared_ptr<agent::Runner>& runner() const;
    std::shared_ptr<tools::ToolRegistry>& tools() const;
    std::shared_ptr<tools::SkillLoader>& skill_loader() const;
    std::shared_ptr<const config::ModelsConfig>& model_catalog() const;
    std::shared_ptr<const config::CliToolsDetection>& cli_tools() const;
    std::shared_ptr<agent::PendingApprovals>& pending_approvals() const;
    std::shared_ptr<ApprovalTable>& pending_answers() const;
    std::shared_ptr<agent::PendingPlanApprovals>& plan_approvals() const;
    AgentsBundle& agents() const;
    std::shared_ptr<agent::SessionManager>& sessions() const;
    std::shared_ptr<PresenceTable>& presence() const;
    std::shared_ptr<RunRegistry>& run_registry() const;
    std::shared_ptr<core::RwLock<std::optional<std::string>>>& personal_kinn_id() const;
    std::shared_ptr<LaneQueue>& main_lane() const;
    std::shared_ptr<agent::ProviderList>& providers() const;
    std::shared_ptr<Locked<std::shared_ptr<const config::ModelsConfig>>>& live_catalog() const;
    std::shared_ptr<LaneManager>& lanes() const;
    std::shared_ptr<qapp::PluginStore>& plugin_store() const;
    std::shared_ptr<tools::InstallServicesSlot>& install_services_slot() const;
    std::shared_ptr<agent::goals::GoalTracker>& goals() const;
    std::shared_ptr<comm::CommPluginManager>& comm_plugins() const;
    std::shared_ptr<ChannelProviderRegistry>& channel_providers() const;
    std::shared_ptr<PendingRequests>& comm_pending_approvals() const;
    std::shared_ptr<PendingRequests>& comm_pending_asks() const;
    std::shared_ptr<GatewayUsageSnapshot>& gateway_usage() const;
    std::shared_ptr<InboundState>& inbound() const;
    std::shared_ptr<tools::ToolEventSender>& tool_events() const;
    std::shared_ptr<workflow::EventSubscriptionTable>& event_subscriptions() const;
    std::shared_ptr<WorkflowManager>& workflows() const;
    std::shared_ptr<::orvo::mcp::McpBridge>& mcp_bridge() const;
    std::shared_ptr<::orvo::mcp::IntegrationService>& integrations() const;
    std::shared_ptr<apps::AppRegistry>& apps() const;
    std::shared_ptr<apps::AppLifecycle>& app_lifecycle() const;
    std::string& local_user_id() const;

    // The runner, with the sessions every route reads set to its own.
    void set_runner(std::shared_ptr<agent::Runner> runner);

    // ---- the bundles of the routes and services, over the state as it is ----
    RouterParts default_router_parts() const;
    // The top-level router over `parts`.
    net::Router router(RouterParts parts) const;
    ChatDispatchParts chat_dispatch_parts() const;
    RunStarter run_starter() const;
    InboundServices inbound_services() const;
    mcp_server::McpServerParts mcp_server_parts() const;
    CompactParts compact_parts() const;
    ProviderReloadParts provider_reload_parts() const;
    ModelRoutingParts model_routing_parts() const;
    ModelRoutes model_routes() const;
    AgentsRoutes agents_routes() const;
    StatusRoutes status_routes() const;
    tools::InstallServices running_install_services(std::shared_ptr<agent::worker::AgentWorkers> workers,
                                                    const CloudLink& link) const;

    // ---- the start-up rows a test runs over the state ----
    void bring_up_agents(const std::filesystem::path& data_dir);
    std::shared_ptr<agent::worker::AgentWorkers> start_agent_workers() const;
    void restart_agent_worker_if_active(const std::string& agent_id) const;
    void stop_agent_workers() const;
    WorkflowEvents start_workflow_events();
    void start_workflow_manager(const std::filesystem::path& data_dir);
    // The session routes over the state as it is, as start-up registers them.
    void start_session_routes();
    void start_workflow_dispatcher(WorkflowEvents& events) const;
    void stop_workflow_runs() const;
    void stop_workflow_events(WorkflowEvents& events) const;

private:
    std::unique_ptr<AppState> state_;
};

// The top-level router over `parts` for a state holding only the access
// secret, the interface's domain and the hub.
net::Router router_over(RouterParts parts, std::string access_secret, std::string app_domain,
                        std::shared_ptr<EventHub> hub);

}  // namespace orvo::server::test
