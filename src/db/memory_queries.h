#pragma once
// Long-term memories: facts stored under (namespace, key) for one owner
// scope, and the write-burst counter per scope that the consolidation reads.
//
// Owner scope (`user_id`): a user id; or a user id, ":agent:" and an agent
// id (the agent's scope for that user); or such an agent scope, ":ctx:" and
// a context id. Agent ids and namespace prefixes are matched exactly and
// case-sensitively: '%' and '_' in them are plain characters.
//
// Time stamps of these tables are UTC date-time texts ("YYYY-MM-DD HH:MM:SS").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `memories`.
struct MemoryEntry {
    std::int64_t id = 0;
    std::string namespace_;  // the column `namespace`, e.g. "tacit/preferences"
    std::string key;
    std::string value;
    std::optional<std::string> tags;
    std::optional<std::string> metadata;  // a JSON object; "confidence" is a number
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> accessed_at;
    std::optional<std::int64_t> access_count;
    std::string user_id;  // the owner scope

    bool operator==(const MemoryEntry&) const = default;
};

// The columns every memory statement selects, in field order.
inline constexpr std::string_view k_memory_columns =
    "id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id";

// Reads the eleven columns by name (their order in the statement does not
// matter); the first column that cannot be read fails the row.
DbResult<MemoryEntry> memory_from_row(const Row& row);
// Every remaining row of a bound statement, in row order; the first row that
// cannot be read fails the whole list.
DbResult<std::vector<MemoryEntry>> collect_memory_rows(Statement& stmt);

// Minimum confidence of `list_confident_memories`, and its row limit.
inline constexpr double k_min_memory_confidence = 0.65;
inline constexpr std::int64_t k_confident_memory_limit = 16;
// Writes to one scope less than this many seconds apart are one burst.
inline constexpr std::int64_t k_memory_burst_gap_seconds = 300;

// ---- lookups ----

types::Result<std::optional<MemoryEntry>> get_memory(const Store& store, std::int64_t id);
types::Result<std::optional<MemoryEntry>> get_memory_by_key(const Store& store, std::string_view namespace_,
                                                             std::string_view key, std::string_view user_id);
// Any owner's entry with the key in the namespace.
types::Result<std::optional<MemoryEntry>> find_memory_in_namespace(const Store& store, std::string_view namespace_,
                                                                   std::string_view key);
// Any owner's entry with the key in any namespace.
types::Result<std::optional<MemoryEntry>> find_memory_by_key(const Store& store, std::string_view key);

// The entry with the key (in the namespace when one is given) of the
// nearest scope the owner may read: the owner itself or a scope it lies
// under ("u1" and "u1:agent:a1" for "u1:agent:a1:ctx:c9"), the longest
// owner first.
types::Result<std::optional<MemoryEntry>> find_memory_in_owner_chain(const Store& store,
                                                                     std::optional<std::string_view> namespace_,
                                                                     std::string_view key, std::string_view owner);

// ---- listings ----

// The agent's scopes and their context scopes, of every user, most accessed
// first; with the empty agent id, every memory outside all agent scopes.
types::Result<std::vector<MemoryEntry>> list_memories_for_agent(const Store& store, std::string_view agent_id,
                                                                std::int64_t limit, std::int64_t offset);
// The agent's scopes and their context scopes, most recently changed first.
types::Result<std::vector<MemoryEntry>> list_recent_agent_memories(const Store& store, std::string_view agent_id,
                                                                   std::int64_t limit);
// One scope's entries whose namespace begins with `namespace_prefix`, most
// accessed first.
types::Result<std::vector<MemoryEntry>> list_memories_by_namespace(const Store& store, std::string_view user_id,
                                                                   std::string_view namespace_prefix,
                                                                   std::int64_t limit);
// One scope's entries whose namespace, key or value holds `text` (ASCII
// letter case ignored; '%' and '_' are plain characters), most accessed
// first; a negative limit lists all.
types::Result<std::vector<MemoryEntry>> search_memories_text(const Store& store, std::string_view user_id,
                                                             std::string_view text, std::int64_t limit);
// One scope's entries under the prefix whose confidence is unknown or at
// least 0.65, most accessed first, at most 16.
types::Result<std::vector<MemoryEntry>> list_confident_memories(const Store& store, std::string_view user_id,
                                                                std::string_view namespace_prefix);

// ---- counts ----

types::Result<std::int64_t> count_memories(const Store& store);
// Over every owner.
types::Result<std::int64_t> count_memories_by_namespace(const Store& store, std::string_view namespace_prefix);

// ---- writes ----

// Inserts, or on an existing (namespace, key, user_id) replaces the value
// and, where given, the tags and metadata. Verifies the row exists
// afterwards and counts the scope's write burst.
types::Result<void> upsert_memory(const Store& store, std::string_view namespace_, std::string_view key,
                                  std::string_view value, std::optional<std::string_view> tags,
                                  std::optional<std::string_view> metadata, std::string_view user_id);
// Changes the given fields only; cannot set one to NULL.
types::Result<void> update_memory(const Store& store, std::int64_t id, std::optional<std::string_view> value,
                                  std::optional<std::string_view> tags, std::optional<std::string_view> metadata);
// Counts one access.
types::Result<void> touch_memory(const Store& store, std::int64_t id);
types::Result<void> touch_memory_by_key(const Store& store, std::string_view namespace_, std::string_view key,
                                        std::string_view user_id);

// Counts one write to `user_id` on a connection the caller holds: a new
// burst when the previous write lies 300 seconds or more back. A failure is
// logged at debug level and otherwise ignored.
void record_memory_write_activity(Connection& conn, std::string_view user_id);

// ---- deletes ----

types::Result<void> delete_memory(const Store& store, std::int64_t id);
// The number of rows deleted (0 or 1).
types::Result<std::uint64_t> delete_memory_by_key(const Store& store, std::string_view namespace_,
                                                  std::string_view key, std::string_view user_id);
// One scope's entries whose namespace begins with `namespace_prefix`; the
// number of rows deleted.
types::Result<std::uint64_t> delete_memories_by_namespace(const Store& store, std::string_view namespace_prefix,
                                                          std::string_view user_id);

}  // namespace orvo::db
