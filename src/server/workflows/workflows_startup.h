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
namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
class InstallServicesSlot;
}  // namespace orvo::tools

namespace orvo::server {

class EventHub;
struct TaskRunners;
class WorkflowManager;

// What start-up keeps between the steps and for the stops.
struct WorkflowEvents {
    std::optional<tools::ToolEventReceiver> receiver;  // until the dispatcher takes it
    core::JoinHandle<void> dispatcher;
};

// The tool event bus with its sending side, and the workflow engine's
// subscription table with `emit` registered on `tools` (an empty table
// without a registry).
struct StartedWorkflowEvents {
    std::shared_ptr<tools::ToolEventSender> sender;
    std::shared_ptr<workflow::EventSubscriptionTable> subscriptions;
    WorkflowEvents kept;  // the receiving side, until the dispatcher takes it
};
StartedWorkflowEvents start_workflow_events(tools::ToolRegistry* tools);

// What the workflow manager runs over.
struct WorkflowStartParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<tools::ToolEventSender> tool_events;
    std::shared_ptr<tools::SkillLoader> skills;
    std::shared_ptr<tools::InstallServicesSlot> install_services;
};
// The manager, with the `work` tool registered (deferred) on it, and the
// workflow and binding-run routes over it in `into`; `data_dir` holds the
// workflow folders. None without a store or a hub.
std::shared_ptr<WorkflowManager> start_workflow_manager(WorkflowStartParts parts, const std::filesystem::path& data_dir,
                                                        SubsystemRegistries into);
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
