#pragma once
// The model-written checkpoint that replaces the session summary after a
// history-window cut, run beside the run that cut:
//
//   start_background_compaction(std::move(job));  // returns at once
//
// It waits for a model-call permit and holds it until it ends, asks the
// compaction summariser (compaction_summary.h) to fold the dropped messages
// into the previous summary, and stores the answer as the summary only
// while the session still holds the conversation it read (same chat, mark
// not reset). One checkpoint per session at a time: messages dropped while
// one is running are folded by a follow-up, from the stored chat, once it
// ends.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/compaction/compaction_summary.h"
#include "agent/concurrency/concurrency_controller.h"
#include "agent/sessions/session_store.h"
#include "ai/provider.h"

namespace orvo::agent {

class SessionManager;

struct CheckpointJob {
    std::vector<ChatMessage> dropped;  // newly dropped, oldest first
    std::string previous_summary;      // the summary before the digest was added
    std::string objective;
    std::string session_id;
    std::string chat_id;
    std::int64_t mark = 0;  // the number of the chat's oldest messages the checkpoint covers
    ai::ProviderHandle provider;
    CompactionCall call;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<concurrency::ConcurrencyController> concurrency;
};

// Runs the job on the calling thread: permit, summary, conditional store,
// follow-ups. True when a checkpoint was stored.
bool run_background_compaction(CheckpointJob job);

// Starts the job detached; false (and nothing started) while a checkpoint
// of the same session is running: that one picks the new messages up.
bool start_background_compaction(CheckpointJob job);

// Whether a checkpoint of the session is running now.
bool background_compaction_running(const std::string& session_id);

}  // namespace orvo::agent
