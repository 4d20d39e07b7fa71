#pragma once
// The background tasks of start-up, once the application state is
// complete (row 38 of the table in startup_steps.cpp), and the stops of the
// shutdown table that end them.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server::steps {

types::Result<void> agent_progress_forwarder(StartupContext& ctx);
types::Result<void> workflow_dispatcher(StartupContext& ctx);
types::Result<void> agent_workers(StartupContext& ctx);
types::Result<void> inbound_handler(StartupContext& ctx);
types::Result<void> agent_reconciler(StartupContext& ctx);
types::Result<void> install_services_step(StartupContext& ctx);
types::Result<void> scheduler(StartupContext& ctx);
types::Result<void> release_checker(StartupContext& ctx);
types::Result<void> marketplace(StartupContext& ctx);
types::Result<void> heartbeat(StartupContext& ctx);
types::Result<void> plugin_watcher(StartupContext& ctx);
types::Result<void> gateway_link(StartupContext& ctx);
types::Result<void> plugins(StartupContext& ctx);
types::Result<void> app_sidecars(StartupContext& ctx);
void stop_app_sidecars_step(StartupContext& ctx);
types::Result<void> reverse_tunnel(StartupContext& ctx);
void stop_workflow_runs_step(StartupContext& ctx);
void stop_install_tasks_step(StartupContext& ctx);
void stop_agent_workers_step(StartupContext& ctx);
void stop_workflow_events_step(StartupContext& ctx);

}  // namespace orvo::server::steps
