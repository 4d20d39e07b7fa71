/*
 * Starts and stops what runs workflows: the tool event bus with its subscription table, the
 * WorkflowManager with its work tool and routes, and the dispatcher that turns events into inline
 * runs. start_workflow_events comes first, since its sender can go into the manager's parts while
 * its receiver and table feed start_workflow_dispatcher. The dispatcher and the scheduler's
 * runners hold the manager weakly and lock it for each call, so they outlive it without harm to
 * its shutdown. The stop functions signal first and then wait with a grace period.
 */
#include "server/workflows/workflows_startup.h"

#include <nlohmann/json.hpp>

#include "server/scheduler/task_dispatch.h"
#include "server/workflows/binding_run_handlers.h"
#include "server/workflows/work_tool_ops.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflows_handlers.h"
#include "tools/registry.h"
#include "tools/workflows/work_tool.h"
#include "workflow/engine_start.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server {

StartedWorkflowEvents start_workflow_events(tools::ToolRegistry* tools) {
    auto [tx, rx] = tools::tool_event_bus();
    // The kept sender is a copy, because tx is still handed to the engine below.
    StartedWorkflowEvents started{.sender = std::make_shared<tools::ToolEventSender>(tx),
                                  .subscriptions = nullptr,
                                  .kept = WorkflowEvents{std::move(rx), {}}};
    // Without a registry the engine is not started. The table is still made, since
    // start_workflow_dispatcher does nothing when given a null one.
    started.subscriptions = tools ? workflow::start_workflow_engine(*tools, tx).subscriptions
                                  : std::make_shared<workflow::EventSubscriptionTable>();
    return started;
}

std::shared_ptr<WorkflowManager> start_workflow_manager(WorkflowStartParts parts, const std::filesystem::path& data_dir,
                                                        SubsystemRegistries into) {
    // Checked before anything is built, so a null result also means that no work tool and no
    // routes were registered.
    if (!parts.store || !parts.hub) return nullptr;
    WorkflowManagerParts manager_parts{.store = parts.store,
                                       .hub = parts.hub,
                                       .providers = parts.providers,
                                       .tools = parts.tools,
                                       .event_bus = std::nullopt,
                                       .skills = parts.skills,
                                       .data_dir = data_dir};
    // The manager takes its own copy of the sender; without one, event_bus stays nullopt.
    if (parts.tool_events) manager_parts.event_bus = *parts.tool_events;
    auto workflows = WorkflowManager::create(std::move(manager_parts));
    // The work tool joins once the manager exists, deferred as in the
    // built-in set.
    if (parts.tools) {
        // make_work_tool may give null, in which case nothing is registered.
        if (auto work = tools::make_work_tool(make_work_tool_ops(workflows, parts.install_services)))
            parts.tools->register_deferred(std::move(work));
    }
    // The folders the manager was started with.
    register_workflows_handlers(WorkflowCatalogParts{parts.store, parts.hub, workflows, data_dir, parts.install_services},
                                into.handlers);
    register_binding_run_handlers({parts.store, parts.hub, workflows}, into.handlers);
    return workflows;
}

void start_workflow_dispatcher(std::shared_ptr<workflow::EventSubscriptionTable> subscriptions,
                               std::weak_ptr<WorkflowManager> manager, WorkflowEvents& events) {
    if (!events.receiver || !subscriptions) return;
    // The dispatcher does not keep the manager alive past the server.
    workflow::InlineRunStarter start =
        [manager = std::move(manager)](workflow::InlineRunRequest request) -> std::expected<std::string, std::string> {
        // The locked pointer keeps the manager alive until run_inline returns. Once the manager is
        // gone, the event's run fails with a text instead.
        auto m = manager.lock();
        if (!m) return std::unexpected(std::string("workflow manager stopped"));
        return with_text_error(m->run_inline(
            InlineRun{std::move(request.definition), std::move(request.inputs), std::move(request.trigger_type),
                      std::move(request.trigger_detail), std::move(request.agent_id), std::move(request.emit_source)}));
    };
    events.dispatcher =
        workflow::start_event_dispatcher(std::move(subscriptions), std::move(*events.receiver), std::move(start));
    // Moving from the receiver leaves the optional engaged, so it is emptied by hand. A second
    // call then returns at the first check instead of dispatching over a moved-from receiver.
    events.receiver.reset();
}

TaskRunners workflow_task_runners(const std::shared_ptr<WorkflowManager>& workflows) {
    TaskRunners runners;
    if (!workflows) return runners;
    // The scheduler does not keep the manager alive past the server.
    std::weak_ptr<WorkflowManager> manager = workflows;
    // Scheduled runs have no inputs of their own and pass an empty object; the trigger goes
    // through as the scheduler gave it.
    runners.workflow = [manager](const std::string& workflow_id,
                                 const std::string& trigger) -> std::expected<std::string, std::string> {
        auto m = manager.lock();
        if (!m) return std::unexpected(std::string("workflow manager stopped"));
        return with_text_error(m->run(workflow_id, nlohmann::json::object(), trigger));
    };
    runners.agent_binding = [manager](const std::string& agent_id,
                                      const std::string& binding) -> std::expected<std::string, std::string> {
        auto m = manager.lock();
        if (!m) return std::unexpected(std::string("workflow manager stopped"));
        return with_text_error(m->run_scheduled_binding(agent_id, binding));
    };
    // This runner has no result to report through, so a manager that is gone just means no pass.
    runners.tuning_pass = [manager] {
        if (auto m = manager.lock()) m->run_tuning_pass();
    };
    return runners;
}

void stop_workflow_runs(const std::shared_ptr<WorkflowManager>& manager, std::chrono::milliseconds grace) {
    if (!manager) return;
    // Cancelling comes before waiting; the other way round, the grace would be spent on runs that
    // had not been told to stop.
    manager->cancel_all_runs();
    manager->wait_runs_ended({}, grace);
}

void stop_workflow_events(const std::shared_ptr<tools::ToolEventSender>& bus, WorkflowEvents& events,
                          std::chrono::milliseconds grace) {
    // Closing the bus is what lets the dispatcher end, so it has to precede the wait.
    if (bus) bus->close();
    events.receiver.reset();
    // The handle is not valid if no dispatcher was started. The outcome of the wait is not looked
    // at, so returning from here is no proof that the dispatcher has ended.
    if (events.dispatcher.valid()) events.dispatcher.wait_for(grace);
}

}  // namespace orvo::server
