#pragma once
// Recovery of what an earlier run of the server left unfinished when it
// ended without an orderly shutdown: child processes still running,
// workflow runs still marked running, research runs still in progress, and
// chats whose answer was cut off.
// Every function logs its own outcome and never stops the start-up.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The assistant's note left in an interrupted chat.
inline constexpr std::string_view kInterruptedChatNote =
    "I was interrupted by a restart before I could finish — want me to pick up where I left off? "
    "Just say \"continue\".";

// How far back a chat's last message may lie to count as interrupted.
inline constexpr std::int64_t kInterruptedChatWindowSecs = 1800;

// The folder of the data directory where each run records the children it
// starts (core/child_record.h).
inline constexpr std::string_view kChildRecordDir = "child-processes";

// Ends the children that earlier runs recorded under `data_dir` and left
// running, then records this run's children there; the number ended.
std::size_t reap_orphaned_children(const std::filesystem::path& data_dir);

// Runs the memory full-text index check; a failure is one warning.
void check_memory_index(const db::Store& store);

// Cancels the workflow runs left running; the number cancelled (0 on error).
std::uint64_t cancel_orphaned_workflow_runs(const db::Store& store);

// Marks research runs (one folder per run below `research_dir`, each with a
// meta.json) still planning, running or synthesizing as failed; the number
// of runs rewritten. Unreadable or unparsable runs are skipped.
std::size_t mark_orphaned_research_runs_failed(const std::filesystem::path& research_dir);

// Leaves the note in every chat interrupted within the window before `now`
// (Unix seconds); the number of chats found.
std::size_t note_interrupted_chats(const db::Store& store, std::int64_t now);

}  // namespace orvo::server
