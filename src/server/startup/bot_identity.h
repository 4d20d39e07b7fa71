#pragma once
// The installation's identity towards the OrvoAI cloud and the server-mode
// first-run marker, as the start-up sets them up.
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The bot id: kept when the `bot_id` file holds one; else taken from
// ORVO_BOT_ID (exactly 36 bytes), else from the database setting
// orvoai/bot_id, else newly generated; then mirrored into that setting.
// Fails only when the file has to be written and cannot be.
types::Result<void> ensure_bot_identity(const db::Store& store);

// With ORVO_SERVER_MODE present (any value), marks first-run setup done.
void apply_server_mode();

}  // namespace orvo::server
