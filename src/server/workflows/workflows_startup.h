#pragma once
// The workflows at start-up: the tool event bus with the engine's
// subscription table and `emit` tool, the workflow manager over the
// server's store, hub, providers, tools and skills, and the dispatcher that
// starts the subscribed runs of every event on the bus; and their stops (the
// runs still going cancelled, the bus closed so that the dispatcher ends).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/runtime.h"
#include "server/http/subsystem_registries.h"
#include "tools/events.h"

namespace orvo::workflow {
class EventSubscriptionTable;
}

namespace orvo::server {

struct AppState;
struct TaskRunners;
class WorkflowManager;

// What start-up keeps between the steps and for the stops.
struct WorkflowEvents {
    std::optional<tools::ToolEventReceiver> receiver;  // until the dispatcher takes it
    core::JoinHandle<void> dispatcher;
};

// Sets `state.tool_events` and `state.event_subscriptions`, registers `emit`.
WorkflowEvents start_workflow_events(AppState& state);
// Sets `state.workflows` and registers the `work` tool (deferred) on it,
// and the workflow and binding-run routes over it into `into`; `data_dir`
// holds the workflow folders.
void start_workflow_manager(AppState& state, const std::filesystem::path& data_dir, SubsystemRegistries into);
// Starts the dispatcher over the receiver, which it takes: the subscribed
// runs of each event start inline on `manager` while it lives. Nothing
// without a receiver or a subscription table.
void start_workflow_dispatcher(std::shared_ptr<workflow::EventSubscriptionTable> subscriptions,
                               std::weak_ptr<WorkflowManager> manager, WorkflowEvents& events);

// The scheduler's runners of stored workflows (trigger "cron") and of
// agents' schedule bindings (trigger "schedule") through the manager; left
// empty without one.
TaskRunners workflow_task_runners(const std::shared_ptr<WorkflowManager>& manager);

// Cancels the runs still going and waits up to `grace` for their tasks.
void stop_workflow_runs(const std::shared_ptr<WorkflowManager>& manager,
                        std::chrono::milliseconds grace = std::chrono::seconds(10));
// Closes the bus and waits up to `grace` for the dispatcher to end.
void stop_workflow_events(const std::shared_ptr<tools::ToolEventSender>& bus, WorkflowEvents& events,
                          std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace orvo::server
