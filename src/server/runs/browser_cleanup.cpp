/*
 * Works out which id a run's browser session is filed under and closes that session in the tool
 * registry.
 */
#include "server/runs/browser_cleanup.h"

#include "agent/sessions/session_manager.h"
#include "tools/browser_session.h"
#include "tools/registry.h"

namespace orvo::server {

std::string browser_session_id(agent::SessionManager* sessions, const std::string& session_key) {
    if (sessions) {
        // A missing row and a row with an empty id are treated alike: both fall through to the
        // session key.
        if (auto id = sessions->session_id_for_key(session_key); id && !id->empty()) return *id;
    }
    return session_key;
}

void close_run_browser_session(const std::shared_ptr<tools::ToolRegistry>& registry, agent::SessionManager* sessions,
                               const std::string& session_key) {
    if (!registry) return;
    tools::close_browser_session(*registry, browser_session_id(sessions, session_key));
}

}  // namespace orvo::server
