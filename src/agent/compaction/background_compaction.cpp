/*
 * Replaces a session's summary with a model-written one on a background task, at most one task per
 * session. Starting claims the session's id in a process-wide set, and the task frees it when it
 * ends. In between, a loop summarises the dropped messages, stores the result on condition, and
 * goes round again if more messages were dropped meanwhile.
 */
#include "agent/compaction/background_compaction.h"

#include <mutex>
#include <set>

#include "agent/memory/memory_tasks.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/runtime.h"

namespace orvo::agent {
namespace {

const core::Logger& runner_log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

// The sessions with a checkpoint in flight.
struct InFlight {
    std::mutex mu;
    std::set<std::string> sessions;
};
InFlight& in_flight() {
    static InFlight f;
    return f;
}

bool claim(const std::string& session_id) {
    std::lock_guard lk(in_flight().mu);
    // The insertion fails for an id already in the set, so test and claim are one step under the
    // lock.
    return in_flight().sessions.insert(session_id).second;
}

void release(const std::string& session_id) {
    std::lock_guard lk(in_flight().mu);
    in_flight().sessions.erase(session_id);
}

// One summary and its conditional store; true when it was stored.
bool checkpoint_once(const CheckpointJob& job) {
    std::optional<concurrency::Permit> permit;
    if (job.concurrency) {
        permit = job.concurrency->acquire_llm_permit(core::CancellationToken::none());
        // No permit means no model call, and the stored summary stays as it was.
        if (!permit) return false;
    }
    auto summary = summarize_for_compaction(*job.provider, job.dropped, job.previous_summary, job.objective, job.call);
    // Given back before the store, so that other model calls need not wait for the storage.
    permit.reset();
    if (!summary) {
        runner_log().debug("background LLM compaction failed", {{"error", summary.error().message}});
        return false;
    }
    auto stored = job.sessions->store()->store_checkpoint_if_current(job.session_id, job.chat_id, job.mark, *summary);
    // A storage error and a refused store both end up here.
    if (!stored || !*stored) {
        runner_log().debug("checkpoint dropped: the conversation moved on", {{"session_id", job.session_id}});
        return false;
    }
    return true;
}

}  // namespace

bool run_background_compaction(CheckpointJob job) {
    bool any = false;
    while (true) {
        // Checked before the first dereference of either pointer.
        if (!job.provider || !job.sessions) break;
        if (!checkpoint_once(job)) break;
        any = true;
        // Messages dropped (and digested) while this one ran: fold them into
        // the checkpoint just stored.
        auto state = job.sessions->store()->get_compaction_state(job.session_id);
        if (!state || !*state || (*state)->summarized <= job.mark) break;
        auto rows = get_session_messages(*job.sessions, job.session_id);
        // With fewer rows than the new mark, the range below would run past the end.
        if (!rows || static_cast<std::int64_t>(rows->size()) < (*state)->summarized) break;
        // With a mark of 10 and 14 messages now summarised, rows 10 to 13 are folded next and the
        // mark becomes 14. The chat id stays, so the next store is still tied to the chat the job
        // began with.
        std::vector<ChatMessage> next(rows->begin() + job.mark, rows->begin() + (*state)->summarized);
        job.previous_summary = (*state)->summary;
        job.dropped = std::move(next);
        job.mark = (*state)->summarized;
    }
    return any;
}

bool background_compaction_running(const std::string& session_id) {
    std::lock_guard lk(in_flight().mu);
    return in_flight().sessions.contains(session_id);
}

bool start_background_compaction(CheckpointJob job) {
    if (!claim(job.session_id)) return false;
    // Tracked with the memory work, so that the shutdown waits for it.
    memory::track_in_flight_task(core::spawn(
        [job = std::move(job)]() mutable {
            // The session's slot is freed however the job ends.
            struct Release {
                // A copy of the id, because the job is moved away below before the destructor
                // needs it.
                std::string session_id;
                ~Release() { release(session_id); }
            } slot{job.session_id};
            run_background_compaction(std::move(job));
        },
        "background compaction"));
    return true;
}

}  // namespace orvo::agent
