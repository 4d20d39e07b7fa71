#pragma once
// The two full-text indexes (FTS5, external content) and their start-up
// check: `memories_fts` over memories' key, value and tags, and
// `chat_messages_fts` over chat messages' content. Triggers on the content
// tables keep each index in step.
//
// Run `check_fts_health` once at start-up, after the migrations and before
// any request is served: an index that is missing or fails a quick check
// (its tables and triggers are there, it holds one entry per row of its
// content table, sampled rows are found through it; the cost does not grow
// with the data) is dropped and rebuilt with its triggers from its content
// table. A
// rebuild runs inside one transaction, so a failed rebuild leaves the old
// index and triggers as they were.
#include <string_view>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// The scripts that (re)create each index with its triggers and fill it. A
// new database is made with the chat index already (the build runs its
// script after the migration files), so the check finds it sound there;
// a database the files made one by one gets it from the check.
extern const std::string_view k_memories_fts_script;
extern const std::string_view k_chat_messages_fts_script;

// Checks `memories_fts` (rebuilding it when needed), then the chat index on
// the same connection. A failed memories rebuild is returned and the chat
// index is left unchecked.
types::Result<void> check_fts_health(const Store& store);
types::Result<void> check_chat_fts_health(const Store& store);

// Drops, re-creates and refills the index and its triggers;
// "rebuild_fts failed: {}" / "rebuild_chat_fts failed: {}" on failure.
types::Result<void> rebuild_fts(const Store& store);
types::Result<void> rebuild_chat_fts(const Store& store);

}  // namespace orvo::db
