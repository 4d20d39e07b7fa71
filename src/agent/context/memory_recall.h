#pragma once
// Memories recalled for a run's input: the search runs as a task while the
// database context loads; the run waits for it at most 800 ms and then
// falls back to the full-text index. The hits not already in the context
// are kept up to 1,200 bytes of "key: value" lines and go to the model as a
// reminder after the conversation.
//
//   auto task = spawn_memory_recall(searcher, owner, input);
//   auto hits = await_recall(std::move(*task), store, owner, input, recall_wait_budget);
//   auto chosen = select_recalled_memories(hits, exclusion_ids(ctx));
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/context/db_context.h"
#include "agent/memory/recall_source.h"
#include "core/runtime.h"
#include "db/memory_chunk_queries.h"
#include "db/store.h"

namespace orvo::agent {

inline constexpr std::size_t recall_search_limit = 10;
inline constexpr std::int64_t recall_fts_limit = 10;
inline constexpr std::chrono::milliseconds recall_wait_budget{800};
inline constexpr std::size_t recall_text_budget = 1200;

struct RecallTaskResult {
    std::vector<RecallHit> hits;
    std::chrono::milliseconds search_time{0};
};

// The search as a task; none without a searcher.
std::optional<core::JoinHandle<RecallTaskResult>> spawn_memory_recall(std::shared_ptr<MemoryRecallSource> searcher,
                                                                      std::string owner_id, std::string input);

// Each row's memory as a hit scored 1 / (1 + |rank|); rows whose memory
// cannot be read are skipped.
std::vector<RecallHit> fts_rows_to_recall_hits(const db::Store& store, const std::vector<db::MemoryFtsHit>& rows);

// The task's hits when it ends within `budget` (none when it failed);
// otherwise the full-text matches of the input over the owner's scope
// chain (the late result is dropped). Every term of the input is matched
// as a quoted string, so FTS5 syntax in it means nothing.
std::vector<RecallHit> await_recall(core::JoinHandle<RecallTaskResult> task, const db::Store& store,
                                    const std::string& owner_id, const std::string& input,
                                    std::chrono::milliseconds budget);

struct RecallSelection {
    std::string text;               // empty when nothing was taken
    std::vector<std::int64_t> ids;  // of the memories in `text`, in order
};

// Hits with an id that is neither excluded nor taken already, as "key:
// value" lines: the first always, later ones while the lines total at most
// 1,200 bytes (the first that would pass it ends the walk).
RecallSelection select_recalled_memories(const std::vector<RecallHit>& hits,
                                         const std::unordered_set<std::int64_t>& exclusion);

// The ids of the context's tacit memories.
std::unordered_set<std::int64_t> exclusion_ids(const DbContext& ctx);

// The reminder text of a non-empty selection (before wrapping).
std::string recalled_memories_note(std::string_view selection_text);

// Counts one access of each memory, in order, on a task of its own (the run
// drops the handle: nobody waits for it); failures are ignored. Nothing
// starts for an empty list.
std::optional<core::JoinHandle<void>> touch_memories(std::shared_ptr<db::Store> store, std::vector<std::int64_t> ids);

}  // namespace orvo::agent
