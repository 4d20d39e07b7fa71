#pragma once
// How many values sealed under the master key ("enc:", auth/credential.h)
// the database holds, over every column that keeps credentials: provider
// keys and secret metadata members, secret plugin settings, MCP client
// secrets and sign-in tokens. Start-up asks before it would make a new
// master key: with sealed values present, a new key would open none of them.
#include <cstdint>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

types::Result<std::int64_t> count_sealed_values(const Store& store);

}  // namespace orvo::db
