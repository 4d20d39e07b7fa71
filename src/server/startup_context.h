#pragma once
// What a start-up step is written against: the context the steps hand on to
// the steps after them, a step's row in the start-up table and a stop's row
// in the shutdown table (server/startup/startup_steps.cpp). A subsystem
// starts itself with a start_<name> function in its own folder, over the
// few objects it needs; its row in the table hands those over from the
// context and keeps what it returns.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/definitions/agent_changes.h"
#include "config/config.h"
#include "core/channel.h"
#include "net/http_server.h"
#include "server/app_state.h"
#include "server/startup/run_options.h"
#include "tools/agent_tool/code_installer.h"
#include "types/error.h"

namespace orvo::tools {
struct ToolPolicy;
class ArtifactUpdateTask;
class AgentTaskRunnerSlot;
}

namespace orvo::mcp {
class McpTokenRefresher;
}

namespace orvo::browser {
class ActionExecutor;
}

namespace orvo::qapp {
class PluginWatcher;
class PluginAuthWarmup;
}

namespace orvo::agent {
class AgentsWatcher;
}

namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::vm {
class VmSlot;
}

namespace orvo::server {

class AgentReconciler;
class AgentProgressForwarder;
class PluginTokenRefresher;
class GatewayWarmup;
class GatewayLinkTasks;
class TunnelHandover;
class TunnelTask;
struct WorkflowEvents;
class Scheduler;
class Heartbeat;
class UpdateChecker;

// What the steps hand on to the steps after them. The application state is
// built in place: a step that makes a service sets its handle in `state`
// directly, and the application-state step completes the record before the
// router and the listener take it.
struct StartupContext {
    config::Config config;
    bool quiet = true;
    RunOptions options;

    std::string address;  // Host:Port
    std::filesystem::path data_dir;
    // Built before the tool registry, which keeps it for the process's life.
    std::shared_ptr<const tools::ToolPolicy> tool_policy;
    AppState state;
    bool remote_allowed = false;
    std::unique_ptr<net::HttpServer> server;
    // The MCP OAuth token refresher; the gateway watcher wakes it after sleep.
    std::shared_ptr<mcp::McpTokenRefresher> mcp_token_refresher;
    // The plugin accounts' refresher; its wake() is the plugin refresh wake
    // the gateway watcher calls after sleep.
    std::shared_ptr<PluginTokenRefresher> plugin_token_refresher;
    // Browser control; its built-in browser is ended at shutdown.
    std::shared_ptr<browser::ActionExecutor> browser;
    // Stopped at shutdown, and at the latest when the context goes.
    std::unique_ptr<AgentProgressForwarder> progress_forwarder;
    std::unique_ptr<GatewayWarmup> gateway_warmup;
    // The cloud gateway's auto-connect and reconnect watcher.
    std::unique_ptr<GatewayLinkTasks> gateway_link;
    // The vm tool's one VM; stopped at shutdown.
    std::shared_ptr<vm::VmSlot> vm_slot;
    // The event tool's way to the agent runner, filled with the scheduler.
    std::shared_ptr<tools::AgentTaskRunnerSlot> agent_tasks;
    // Reports plugins added, changed or removed while the server runs.
    std::unique_ptr<qapp::PluginWatcher> plugin_watcher;
    // Reloads the agents when their folders change while the server runs.
    std::unique_ptr<agent::AgentsWatcher> agents_watcher;
    // The watcher's changes until the reconciler takes them, then the
    // reconciler that applies them.
    std::optional<core::Receiver<agent::AgentFsEvent>> agent_changes;
    std::unique_ptr<AgentReconciler> agent_reconciler;
    // The agent workers, once started.
    std::shared_ptr<agent::worker::AgentWorkers> workers;
    // The `agent` tool's installer, filled with the install services.
    std::shared_ptr<tools::CodeInstallerSlot> code_installer_slot;
    // The tool event bus's receiving end until its dispatcher runs, then the
    // dispatcher.
    std::unique_ptr<WorkflowEvents> workflow_events;
    // Runs the scheduled tasks; stopped at shutdown with the runs it began.
    std::unique_ptr<Scheduler> scheduler;
    // Wakes the assistant on its heartbeat; stopped at shutdown.
    std::unique_ptr<Heartbeat> heartbeat;
    // The background release checker (desktop mode with a release server).
    std::unique_ptr<UpdateChecker> update_checker;
    // The background checks of installed marketplace artifacts for updates.
    std::unique_ptr<tools::ArtifactUpdateTask> artifact_updates;
    // The plugins' sign-in answers checked once after start-up.
    std::unique_ptr<qapp::PluginAuthWarmup> plugin_auth_warmup;
    // The reverse tunnel, when remote access is on: its loop, and its way
    // into the listener once that is bound.
    std::shared_ptr<TunnelHandover> tunnel_handover;
    std::unique_ptr<TunnelTask> tunnel_task;
    // The signal that ended serving (0: none, or the caller's own wait).
    int termination_signal = 0;

    StartupContext();
    ~StartupContext();
    StartupContext(StartupContext&&);
    StartupContext& operator=(StartupContext&&);
};

enum class OnFailure {
    EndsRun,  // the error is returned from run_server
    Logged,   // the step reports it; the start goes on
};

struct StartupStep {
    int number;
    std::string_view name;
    OnFailure on_failure;
    types::Result<void> (*run)(StartupContext&);
    // A row made of sub-steps (30.1, 30.2, ...: each part's `number` is its
    // sub-number): `run` runs them in order, each under its own failure
    // policy, and returns the failure of a part that ends the run.
    std::span<const StartupStep> parts{};
};

// A row of the shutdown table: stops what a start-up step started, and
// does nothing when that step did not get so far.
struct ShutdownStep {
    std::string_view name;
    void (*run)(StartupContext&);
};

}  // namespace orvo::server
