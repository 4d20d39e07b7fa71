/*
 * Forwards a test's calls to one heap-held AppState: accessors hand out references into it, the
 * parts and routes methods pass it to the server's own builder functions, and the start and stop
 * methods run the server's start-up steps on it. Those steps share state, so their order matters:
 * agents and events write members that later steps read, and the dispatcher needs both the
 * subscriptions and the workflow manager. router_over stands apart, building a router from a
 * short-lived state of its own.
 */
#include "test_app_state.h"

#include <utility>

#include "agent/runner.h"
#include "server/agents/agent_workers_startup.h"
#include "server/agents/agents_startup.h"
#include "server/agents/worker_restart.h"
#include "server/api_handlers.h"
#include "server/app_state.h"
#include "server/chat/chat_run.h"
#include "server/cloud_account/cloud_link.h"
#include "server/inbound/inbound_services.h"
#include "server/installs/install_services.h"
#include "server/router.h"
#include "server/state_parts.h"
#include "server/workflows/workflows_startup.h"

namespace orvo::server::test {

// The handler table must exist from the start, because start_workflow_manager and
// start_session_routes dereference it without a check.
TestAppState::TestAppState() : state_(std::make_unique<AppState>()) {
    state_->subsystem_handlers = std::make_shared<ApiHandlers>();
}
// Defaulted here and not in the header, where AppState is only declared: destroying the unique_ptr
// needs the complete type.
TestAppState::~TestAppState() = default;
// A move hands over the pointer, not the AppState, so references taken earlier through the
// accessors stay valid. The moved-from object holds null, and its accessors must not be called
// until it is assigned again.
TestAppState::TestAppState(TestAppState&&) noexcept = default;
// The target's previous AppState is destroyed here, so references taken from the target before the
// assignment dangle.
TestAppState& TestAppState::operator=(TestAppState&&) noexcept = default;

config::Config& TestAppState::config() const { return state_->config; }
std::shared_ptr<db::Store>& TestAppState::store() const { return state_->store; }
std::shared_ptr<EventHub>& TestAppState::hub() const { return state_->runs.hub; }
// Assigning through this reference changes the runner alone and leaves sessions() as it was;
// set_runner replaces both together.
std::shared_ptr<agent::Runner>& TestAppState::runner() const { return state_->runs.runner; }
std::shared_ptr<tools::ToolRegistry>& TestAppState::tools() const { return state_->tools; }
std::shared_ptr<tools::SkillLoader>& TestAppState::skill_loader() const { return state_->skill_loader; }
std::shared_ptr<const config::ModelsConfig>& TestAppState::model_catalog() const { return state_->model_catalog; }
std::shared_ptr<const config::CliToolsDetection>& TestAppState::cli_tools() const { return state_->cli_tools; }
std::shared_ptr<agent::PendingApprovals>& TestAppState::pending_approvals() const {
    return state_->tables.pending_approvals;
}
std::shared_ptr<ApprovalTable>& TestAppState::pending_answers() const { return state_->tables.pending_answers; }
std::shared_ptr<agent::PendingPlanApprovals>& TestAppState::plan_approvals() const {
    return state_->tables.plan_approvals;
}
AgentsBundle& TestAppState::agents() const { return state_->agents; }
std::shared_ptr<agent::SessionManager>& TestAppState::sessions() const { return state_->runs.sessions; }
std::shared_ptr<PresenceTable>& TestAppState::presence() const { return state_->runs.presence; }
std::shared_ptr<RunRegistry>& TestAppState::run_registry() const { return state_->runs.run_registry; }
// Replacing the outer pointer gives the state a new lock and value, while code that already copied
// the old pointer keeps the old pair. To change the value for such holders too, write through the
// lock instead.
std::shared_ptr<core::RwLock<std::optional<std::string>>>& TestAppState::personal_kinn_id() const {
    return state_->tables.personal_kinn_id;
}
std::shared_ptr<LaneQueue>& TestAppState::main_lane() const { return state_->runs.main_lane; }
std::shared_ptr<agent::ProviderList>& TestAppState::providers() const { return state_->runs.providers; }
// A separate member from model_catalog: setting one through its accessor leaves the other
// unchanged.
std::shared_ptr<Locked<std::shared_ptr<const config::ModelsConfig>>>& TestAppState::live_catalog() const {
    return state_->tables.live_catalog;
}
std::shared_ptr<LaneManager>& TestAppState::lanes() const { return state_->runs.lanes; }
std::shared_ptr<qapp::PluginStore>& TestAppState::plugin_store() const { return state_->plugin_store; }
std::shared_ptr<tools::InstallServicesSlot>& TestAppState::install_services_slot() const {
    return state_->install_services_slot;
}
std::shared_ptr<agent::goals::GoalTracker>& TestAppState::goals() const { return state_->tables.goals; }
std::shared_ptr<comm::CommPluginManager>& TestAppState::comm_plugins() const { return state_->tables.comm_plugins; }
std::shared_ptr<ChannelProviderRegistry>& TestAppState::channel_providers() const {
    return state_->tables.channel_providers;
}
std::shared_ptr<PendingRequests>& TestAppState::comm_pending_approvals() const {
    return state_->tables.comm_pending_approvals;
}
std::shared_ptr<PendingRequests>& TestAppState::comm_pending_asks() const { return state_->tables.comm_pending_asks; }
std::shared_ptr<GatewayUsageSnapshot>& TestAppState::gateway_usage() const { return state_->tables.gateway_usage; }
std::shared_ptr<InboundState>& TestAppState::inbound() const { return state_->tables.inbound; }
std::shared_ptr<tools::ToolEventSender>& TestAppState::tool_events() const { return state_->tool_events; }
std::shared_ptr<workflow::EventSubscriptionTable>& TestAppState::event_subscriptions() const {
    return state_->event_subscriptions;
}
std::shared_ptr<WorkflowManager>& TestAppState::workflows() const { return state_->workflows; }
std::shared_ptr<::orvo::mcp::McpBridge>& TestAppState::mcp_bridge() const { return state_->mcp_bridge; }
std::shared_ptr<::orvo::mcp::IntegrationService>& TestAppState::integrations() const { return state_->integrations; }
std::shared_ptr<apps::AppRegistry>& TestAppState::apps() const { return state_->apps; }
std::shared_ptr<apps::AppLifecycle>& TestAppState::app_lifecycle() const { return state_->app_lifecycle; }
std::string& TestAppState::local_user_id() const { return state_->local_user_id; }

void TestAppState::set_runner(std::shared_ptr<agent::Runner> runner) {
    state_->runs.runner = std::move(runner);
    // Read back through the state, because the parameter was moved from on the line above and is
    // now empty. A null runner would be dereferenced here.
    state_->runs.sessions = state_->runs.runner->services().sessions;
}

// The server:: prefix is needed here and in the methods below: inside the class the bare name
// finds the member of the same name, which takes no state.
RouterParts TestAppState::default_router_parts() const { return server::default_router_parts(*state_); }
// The parts are consumed. A test can take default_router_parts(), change what it wants to replace,
// and move the result in here.
net::Router TestAppState::router(RouterParts parts) const { return build_router_with(*state_, std::move(parts)); }
ChatDispatchParts TestAppState::chat_dispatch_parts() const { return server::chat_dispatch_parts(*state_); }
RunStarter TestAppState::run_starter() const { return server::run_starter(*state_); }
InboundServices TestAppState::inbound_services() const { return server::inbound_services(*state_); }
mcp_server::McpServerParts TestAppState::mcp_server_parts() const { return server::mcp_server_parts(*state_); }
CompactParts TestAppState::compact_parts() const { return server::compact_parts(*state_); }
ProviderReloadParts TestAppState::provider_reload_parts() const { return server::provider_reload_parts(*state_); }
ModelRoutingParts TestAppState::model_routing_parts() const { return server::model_routing_parts(*state_); }
ModelRoutes TestAppState::model_routes() const { return server::model_routes(*state_); }
AgentsRoutes TestAppState::agents_routes() const { return server::agents_routes(*state_); }
StatusRoutes TestAppState::status_routes() const { return server::status_routes(*state_); }
tools::InstallServices TestAppState::running_install_services(std::shared_ptr<agent::worker::AgentWorkers> workers,
                                                              const CloudLink& link) const {
    return server::running_install_services(server::running_install_parts(*state_, std::move(workers), link));
}

// As the agents row, without the registry slot.
void TestAppState::bring_up_agents(const std::filesystem::path& data_dir) {
    // Store, tools and skill loader are taken from the state at this point, so a test sets them
    // first. The active agents of the current bundle go in as input before the whole bundle is
    // replaced below.
    auto started = server::bring_up_agents({.store = state_->store,
                                            .data_dir = data_dir,
                                            .active = state_->agents.active,
                                            .tools = state_->tools,
                                            .skill_loader = state_->skill_loader});
    state_->agents = std::move(started.agents);
}
// The workers are handed to the caller and not stored by this method; a test can pass them on to
// running_install_services.
std::shared_ptr<agent::worker::AgentWorkers> TestAppState::start_agent_workers() const {
    return server::start_agent_workers(server::agent_worker_parts(*state_));
}
void TestAppState::restart_agent_worker_if_active(const std::string& agent_id) const {
    // The workers are looked up through the workflow manager held in the state, not through the
    // pointer that start_agent_workers returned.
    server::restart_worker_if_active(state_->agents.active, agent_workers_of(state_->workflows).get(), agent_id);
}
void TestAppState::stop_agent_workers() const { server::stop_agent_workers(state_->workflows); }
// The result is split: the sender and the subscriptions go into the state, and the rest goes to
// the caller, who must keep it for start_workflow_dispatcher and stop_workflow_events.
WorkflowEvents TestAppState::start_workflow_events() {
    auto started = server::start_workflow_events(state_->tools.get());
    state_->tool_events = std::move(started.sender);
    state_->event_subscriptions = std::move(started.subscriptions);
    // The explicit move matters, since returning a member of a local would otherwise copy it.
    return std::move(started.kept);
}
void TestAppState::start_workflow_manager(const std::filesystem::path& data_dir) {
    // The tool registry is passed as it is now; one assigned through tools() afterwards is not the
    // one given to this call.
    state_->workflows = server::start_workflow_manager(server::workflow_start_parts(*state_), data_dir,
                                                       {*state_->subsystem_handlers, state_->tools.get()});
}
void TestAppState::start_session_routes() {
    server::start_sessions(server::session_routes(*state_), {*state_->subsystem_handlers, state_->tools.get()});
}
void TestAppState::start_workflow_dispatcher(WorkflowEvents& events) const {
    // Run this after start_workflow_events and start_workflow_manager, which fill the two members
    // passed here; events is the value the first of them returned.
    server::start_workflow_dispatcher(state_->event_subscriptions, state_->workflows, events);
}
void TestAppState::stop_workflow_runs() const { server::stop_workflow_runs(state_->workflows); }
void TestAppState::stop_workflow_events(WorkflowEvents& events) const {
    // The sender in the state and events should come from the same start_workflow_events call, so
    // don't replace tool_events() in between.
    server::stop_workflow_events(state_->tool_events, events);
}

net::Router router_over(RouterParts parts, std::string access_secret, std::string app_domain,
                        std::shared_ptr<EventHub> hub) {
    // This state ends when the function returns, so the router must own or share what it keeps and
    // not refer back to it. The hub, for example, is a shared pointer and can outlive the state.
    // Unlike in TestAppState, no handler table is set here.
    AppState state;
    state.runs.hub = std::move(hub);
    state.config.Auth.AccessSecret = std::move(access_secret);
    state.config.App.Domain = std::move(app_domain);
    return build_router_with(state, std::move(parts));
}

}  // namespace orvo::server::test
