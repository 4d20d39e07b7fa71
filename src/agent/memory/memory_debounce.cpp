/*
 * Counts the finished runs of each session and, at every third one, starts a delayed background
 * task that has a model extract facts and stores them. post_run_extraction checks that the run
 * qualifies, gathers the messages after the session's mark and hands them over as a job.
 * schedule_extraction counts the run and replaces a task still waiting, and run_extraction moves
 * the mark and does the work once the delay is over. The counts with the marks have one mutex and
 * the waiting tasks another, both in State, which the tasks co-own.
 */
#include "agent/memory/memory_debounce.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "agent/memory/embedding.h"
#include "agent/memory/fact_extraction.h"
#include "agent/memory/memory_store.h"
#include "agent/memory/memory_tasks.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/runtime.h"

namespace orvo::agent::memory {
namespace {

const core::Logger& runner_log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

}  // namespace

// Lock order: the counts, then the pending map, then the in-flight list.
struct MemoryDebouncer::State {
    struct SessionMark {
        std::uint32_t runs = 0;
        std::optional<std::string> last_extracted;  // a message id
        // The value of `clock` at the latest touch; the smallest values are evicted first.
        std::uint64_t touched = 0;
    };

    // At least 1, because with 0 touch would call evict on an empty map, where there is no element
    // to pick.
    explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

    // The session's entry, made when missing; the least recently seen
    // quarter goes when the map is full.
    SessionMark& touch(const std::string& session_id) {
        // The caller holds counts_mu, and uses the returned reference only under it, since a later
        // evict may erase the entry. Evicting before the insert keeps the new entry out of the
        // choice and the map within capacity.
        auto it = sessions.find(session_id);
        if (it == sessions.end()) {
            if (sessions.size() >= capacity) evict();
            it = sessions.emplace(session_id, SessionMark{}).first;
        }
        it->second.touched = ++clock;
        return it->second;
    }

    void evict() {
        std::vector<std::pair<std::uint64_t, std::string>> order;
        order.reserve(sessions.size());
        for (const auto& [id, mark] : sessions) order.emplace_back(mark.touched, id);
        const std::size_t drop = std::max<std::size_t>(1, sessions.size() / 4);
        // Only the `drop` oldest need to come first, in no particular order, so a full sort is not
        // needed. With 4096 sessions 1024 go, with 3 just one. An evicted session starts over: its
        // count is 0 and its next extraction reads from the beginning.
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1), order.end());
        for (std::size_t i = 0; i < drop; ++i) sessions.erase(order[i].second);
    }

    const std::size_t capacity;
    std::mutex counts_mu;
    std::unordered_map<std::string, SessionMark> sessions;
    // A counter of touches, not a time, so no two entries share a value.
    std::uint64_t clock = 0;

    std::mutex pending_mu;
    // By session id: the id of the waiting task and the token that cancels it. The entry goes when
    // the task fires or a newer one takes its place.
    std::unordered_map<std::string, std::pair<std::uint64_t, core::CancellationToken>> pending;
    std::uint64_t next_id = 0;
};

MemoryDebouncer::MemoryDebouncer(std::chrono::milliseconds delay, std::size_t tracked_sessions)
    : delay_(delay), state_(std::make_shared<State>(tracked_sessions)) {}

MemoryDebouncer& MemoryDebouncer::global() {
    // Never destroyed: its tasks may still run while the process exits.
    static auto* debouncer = new MemoryDebouncer();
    return *debouncer;
}

std::size_t MemoryDebouncer::tracked_sessions() const {
    std::lock_guard lk(state_->counts_mu);
    return state_->sessions.size();
}

std::vector<ChatMessage> MemoryDebouncer::messages_since_last_extraction(const std::string& session_id,
                                                                         const std::vector<ChatMessage>& messages) {
    std::optional<std::string> mark;
    {
        // The mark is copied out so that the search through the messages runs without the lock.
        // Looking here does not count as seeing the session.
        std::lock_guard lk(state_->counts_mu);
        if (auto it = state_->sessions.find(session_id); it != state_->sessions.end()) mark = it->second.last_extracted;
    }
    auto from = messages.begin();
    if (mark) {
        auto at = std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& m) { return m.id == *mark; });
        // With messages a, b, c, d and the mark at b, the result is c, d; with the mark at d it is
        // empty.
        if (at != messages.end()) from = at + 1;
    }
    return {from, messages.end()};
}

namespace {

void run_extraction(const std::shared_ptr<MemoryDebouncer::State>&, const std::string&, ExtractionJob&);

}  // namespace

bool MemoryDebouncer::schedule_extraction(const std::string& session_id, ExtractionJob job) {
    std::uint32_t n = 0;
    {
        std::lock_guard lk(state_->counts_mu);
        auto& mark = state_->touch(session_id);
        n = mark.runs + 1;
        // The stored count goes 1, 2, 0, so the third run sees n = 3 and starts over.
        mark.runs = n < k_runs_per_extraction ? n : 0;
    }
    if (n < k_runs_per_extraction) return false;

    // Held until the new entry is inserted: even with a delay of zero, the task has to wait for
    // this lock before it looks for its entry.
    std::lock_guard lk(state_->pending_mu);
    if (auto it = state_->pending.find(session_id); it != state_->pending.end()) {
        // The cancelled job's messages are not lost: it never moved the mark, so the newer job was
        // gathered from the same starting point. A task that has already fired has no entry here
        // and runs to its end.
        it->second.second.cancel();
        state_->pending.erase(it);
    }
    core::CancellationToken token;
    const std::uint64_t id = ++state_->next_id;
    // The task holds the state itself and not `this`, so it does not depend on the debouncer's
    // lifetime. It is mutable because run_extraction moves the messages out of the job.
    auto handle = core::spawn(
        [state = state_, session_id, job = std::move(job), delay = delay_, id, token]() mutable {
            if (token.wait_for(delay)) return;  // replaced by a newer one
            {
                std::lock_guard lk(state->pending_mu);
                // Cancelled at the very moment it fired: the newer one runs.
                if (token.is_cancelled()) return;
                // The id keeps a task from erasing an entry that belongs to another one.
                if (auto it = state->pending.find(session_id); it != state->pending.end() && it->second.first == id) {
                    state->pending.erase(it);
                }
            }
            run_extraction(state, session_id, job);
        },
        "debounced memory extraction");
    track_in_flight_task(std::move(handle));
    state_->pending.insert_or_assign(session_id, std::make_pair(id, token));
    return true;
}

namespace {

void run_extraction(const std::shared_ptr<MemoryDebouncer::State>& state, const std::string& session_id,
                    ExtractionJob& job) {
    if (!job.providers || !job.store) return;
    // Providers removed since the run ended take the run's own with them.
    const auto providers = job.providers->snapshot();
    // Leaving here, or below without a chosen provider, keeps the mark where it was, so a later
    // extraction still covers these messages.
    if (providers.empty()) return;
    const config::ModelsConfig catalog = job.load_catalog ? job.load_catalog() : config::load_models_config();
    auto chosen = choose_side_call_provider(catalog, providers, job.run_provider, job.run_model);
    if (!chosen) return;
    if (!job.messages.empty()) {
        // From now on the next extraction starts after these messages.
        std::lock_guard lk(state->counts_mu);
        // Done before the messages are moved out below, and before the slow model call, so that a
        // run ending meanwhile does not gather them again. The mark stays moved when the call
        // yields no facts.
        state->touch(session_id).last_extracted = job.messages.back().id;
    }
    ExtractionInput in;
    in.owner_id = job.owner_id;
    in.provider = chosen->first;
    in.model = chosen->second;
    in.messages = std::move(job.messages);
    in.topics = job.topics;
    // A plain pointer; the job's shared_ptr keeps the store alive during the call.
    in.store = job.store.get();
    in.call_limit = job.call_limit;
    auto facts = extract_memory_facts(in);
    if (!facts) return;
    auto written = store_memory_fact(*job.store, *facts, job.owner_id, job.topics);
    spawn_memory_embedding(job.store, job.embedder, std::move(written), job.owner_id);
    runner_log().debug("extracted and stored memory facts", {{"session_id", session_id}});
}

}  // namespace

bool post_run_extraction(const PostRunExtraction& run, MemoryDebouncer& debouncer) {
    if (!run.providers || run.providers->size() == 0) return false;
    if (run.memory_writes_disabled || !run.sessions || !run.store) return false;
    auto loaded = get_session_messages(*run.sessions, run.session_id);
    // A failed load counts as an empty session, which the check for a user message then turns
    // away.
    const std::vector<ChatMessage> messages = loaded ? std::move(*loaded) : std::vector<ChatMessage>{};
    // Searching from the end, the distance is the number of messages after the last user message.
    // For user, assistant it is 1, and 1 + 1 passes the check below; a user message at the very
    // end gives 0 + 1 and does not count as a run.
    auto last_user =
        std::find_if(messages.rbegin(), messages.rend(), [](const ChatMessage& m) { return m.role == "user"; });
    if (last_user == messages.rend()) return false;
    // The user message and at least one reply.
    if (std::distance(messages.rbegin(), last_user) + 1 < 2) return false;

    ExtractionJob job;
    job.messages = renderable_tail(debouncer.messages_since_last_extraction(run.session_id, messages));
    job.owner_id = run.owner_id;
    job.topics = run.topics;
    job.session_id = run.session_id;
    job.providers = run.providers;
    job.run_provider = run.run_provider;
    job.run_model = run.run_model;
    job.store = run.store;
    job.load_catalog = run.load_catalog;
    job.embedder = run.embedder;
    return debouncer.schedule_extraction(run.session_id, std::move(job));
}

}  // namespace orvo::agent::memory
