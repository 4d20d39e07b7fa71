#pragma once
// The browser clean-up at the end of a run, keyed as browser actions were:
// by the id of the session row that the run's session key names, or by the
// key itself when there is no such row.
#include <memory>
#include <string>

namespace orvo::agent {
class SessionManager;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

std::string browser_session_id(agent::SessionManager* sessions, const std::string& session_key);

// Closes the browser session of the run with that key (nothing without a registry).
void close_run_browser_session(const std::shared_ptr<tools::ToolRegistry>& registry, agent::SessionManager* sessions,
                               const std::string& session_key);

}  // namespace orvo::server
