#pragma once
// A conversation's session, as the socket frames and the compaction find
// and restart it.
#include <string>

#include "types/error.h"

namespace orvo::server {

struct AppState;

// The id of the session stored under the key; NotFound when there is none.
types::Result<std::string> find_session_id(const AppState& state, const std::string& session_key);

// Moves the session's conversation to a new, empty chat titled "New Chat"
// and starts its counters again; gives the new chat's id.
types::Result<std::string> start_new_session_chat(const AppState& state, const std::string& session_id);

}  // namespace orvo::server
