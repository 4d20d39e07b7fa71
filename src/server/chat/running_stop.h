#pragma once
// A stop phrase typed while its conversation has a run in progress.
#include <string>

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

class RunRegistry;

// When `prompt` is a plain stop phrase ("stop", "halt", ...) and a run of
// `session_key` is registered, the message is for that run: it is stored in
// the conversation at once, where the run's next turn reads it (from its
// third iteration on the run then ends with "Stopped at your request."), and
// it starts no run of its own, so no model is asked to answer it. True when
// it was stored so; false leaves the message to an ordinary chat run (also
// when it could not be stored, or without a registry or sessions: nothing
// is lost).
bool deliver_stop_to_running_run(const RunRegistry* runs, agent::SessionManager* sessions,
                                 const std::string& session_key, const std::string& user_id, const std::string& prompt);

}  // namespace orvo::server
