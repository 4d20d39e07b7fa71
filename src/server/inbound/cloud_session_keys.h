#pragma once
// The session key under which a cloud message for the companion or for one
// of the user's agents continues the conversation the user already has with
// it locally, so that the cloud chat and the local chat are one.
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The session name of the agent's most recently active local chat (a name
// "agent:{id}:..."; by its newest message, else its update time); else
// "agent:{id}:web", or "web" for the empty id. Never fails.
std::string resolve_agent_session_key(const db::Store& store, std::string_view agent_id);

// The session name (kept even when empty), else the id, of the most recently
// updated companion chat; "web" without one. Never fails.
std::string resolve_companion_session_key(const db::Store& store);

}  // namespace orvo::server
