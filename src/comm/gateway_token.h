#pragma once
// The bot's gateway token as stored: the sealed key of the active "orvoai"
// account profile, opened in memory. The tunnel reads it before every dial.
#include <optional>
#include <string>

namespace orvo::db {
class Store;
}

namespace orvo::comm {

// None when there is no such profile, its key is empty or cannot be opened.
std::optional<std::string> stored_gateway_token(const db::Store& store);

}  // namespace orvo::comm
