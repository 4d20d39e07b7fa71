/*
 * Decides whether a message is a stop for a run already in progress and, if so, stores it as a
 * user message of that conversation. The run is not signalled from here.
 */
#include "server/chat/running_stop.h"

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/stop_request.h"
#include "core/log.h"
#include "server/chat/chat_queue.h"
#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

}  // namespace

bool deliver_stop_to_running_run(const RunRegistry* runs, agent::SessionManager* sessions,
                                 const std::string& session_key, const std::string& user_id, const std::string& prompt) {
    // The tests come before the store, so a refusal by one of them has written nothing and the
    // caller can start an ordinary run with the same text.
    if (!agent::is_user_stop_phrase(prompt)) return false;
    if (!runs || !runs->has_session_run(session_key)) return false;
    if (!sessions) return false;
    if (auto stored = store_user_message(*sessions, session_key, user_id, prompt); !stored) {
        log().warn("stop request not stored, left to a run", {{"error", stored.error().to_string()}});
        return false;
    }
    log().info("stop request stored for the running run", {{"session_key", session_key}});
    return true;
}

}  // namespace orvo::server
