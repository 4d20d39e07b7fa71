#pragma once
// Start-up of the update flow: the service behind the update routes and the
// background release checker.
namespace orvo::server {

struct StartupContext;

// Desktop mode: the service in the application state, and the checker when
// a release server is configured (logged once when none is). Server mode:
// neither.
void start_updates(StartupContext& ctx);

}  // namespace orvo::server
