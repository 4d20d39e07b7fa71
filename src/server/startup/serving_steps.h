#pragma once
// The last start-up rows and the last two stops: the router checked,
// the host allowed, the listener bound, serving until shutdown; then the
// background shell sessions ended and the listener stopped. Rows of the
// tables in startup_steps.cpp.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server::steps {

types::Result<void> router_ready_line(StartupContext& ctx);
types::Result<void> host_check(StartupContext& ctx);
types::Result<void> bind(StartupContext& ctx);
types::Result<void> serve(StartupContext& ctx);

void kill_background_sessions(StartupContext& ctx);
void stop_login_shell(StartupContext& ctx);
void kill_plugin_children(StartupContext& ctx);
void stop_listener(StartupContext& ctx);

}  // namespace orvo::server::steps
