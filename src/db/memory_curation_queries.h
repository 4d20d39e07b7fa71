#pragma once
// Queries of memory curation: the stored vectors of one scope, the scopes
// by size, their write activity, and the sweep of the retired "daily/"
// layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One chunk vector of a memory.
struct ScopeVector {
    std::int64_t memory_id = 0;
    std::string key;
    std::vector<float> vector;
};

// Every chunk vector of `model` in the scope, in the order the database
// gives them; with `memory_id`, only that memory's.
types::Result<std::vector<ScopeVector>> list_scope_vectors(const Store& store, std::string_view user_id,
                                                           std::string_view model,
                                                           std::optional<std::int64_t> memory_id = std::nullopt);

// (user_id, number of memories), most memories first.
types::Result<std::vector<std::pair<std::string, std::int64_t>>> list_memory_scopes(const Store& store);

// The scope's counted write bursts; 0 without an activity row.
types::Result<std::int64_t> get_scope_write_events(const Store& store, std::string_view user_id);
// Back to no write bursts, stamped as consolidated now.
types::Result<void> reset_scope_write_events(const Store& store, std::string_view user_id);

struct DeletedMemory {
    std::int64_t id = 0;
    std::string user_id;
    std::string namespace_;
    std::string key;
    std::string value;
};

// Deletes, in every scope, the memories whose namespace begins with "daily/"
// and gives what was deleted.
types::Result<std::vector<DeletedMemory>> delete_daily_layer(const Store& store);

}  // namespace orvo::db
