#pragma once
// The main agent's heartbeat as one page shows it: HEARTBEAT.md at the top
// of the data directory (read and replaced whole), the interval, whether the
// heartbeat fires at all, the main agent's window and the enabled scheduled
// tasks with their next and last runs.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// Only an unresolvable data directory fails.
types::Result<wire::answers::GetHeartbeatAnswer> read_heartbeat_page(const db::Store& store);

// Replaces HEARTBEAT.md through a temporary file; Validation
// "content required" unless the body's "content" is a string.
types::Result<void> write_heartbeat_file(const nlohmann::json& body);

}  // namespace orvo::server
