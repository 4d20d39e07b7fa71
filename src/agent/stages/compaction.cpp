// The history of one iteration cut to the context it may use: the three
// compaction stages against the iteration's micro headroom, then the history
// window against its available headroom. Messages the window drops are
// digested into the session summary once (the session's mark remembers how
// many of the chat's oldest messages are in it) and handed to the
// background checkpoint, which replaces the summary with a model-written
// one. The summary is this iteration's compaction checkpoint; the per-turn
// prompt sections read it from the session summary.
#include <utility>

#include "agent/compaction/background_compaction.h"
#include "agent/compaction/history_compaction.h"
#include "agent/memory/embedding.h"
#include "agent/memory/memory_flush.h"
#include "agent/memory/memory_tasks.h"
#include "agent/memory/transcript_index.h"
#include "agent/sessions/session_manager.h"
#include "agent/side_call.h"
#include "agent/stages/compaction.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "config/models.h"
#include "core/runtime.h"
#include "core/time.h"

namespace orvo::agent::stages {
namespace {

// The checkpoint goes where side calls go: the user's `aux` route, else the
// run's own provider and model (never another vendor than the run's unless
// the user routed it), on the catalogue's cheap model when that belongs to
// the chosen provider.
std::optional<SideRoute> checkpoint_route(const RunCore& st, const RunInput& in) {
    auto providers = in.services.providers ? in.services.providers->snapshot() : std::vector<ai::ProviderHandle>{};
    if (providers.empty()) return std::nullopt;
    const auto catalog = config::load_models_config();
    const std::string aux = catalog.task_routing ? catalog.task_routing->aux : std::string();
    const auto cheap = in.services.models ? in.services.models->select_cheap_model() : std::nullopt;
    return choose_side_route(providers, aux, st.run_model, cheap.value_or(std::string()));
}

std::shared_ptr<ai::EmbeddingProvider> run_embedder(const RunInput& in) {
    return in.services.memory_embedder ? in.services.memory_embedder->embedder() : nullptr;
}

// Before the stages shrink the history: a session due for a flush has the
// facts of its whole stored conversation saved, against the iteration's
// available headroom. Waits for this run's flush (and the one it found
// parked); returns at once when another run's flush is going.
void flush_before_compaction(const RunCore& st, const RunContextState& context, const ProviderCallState& provider,
                             const Iteration& it, const RunInput& in) {
    memory::FlushStep step{run_memory(st, context, provider, in)};
    step.message_budget = it.available_headroom;
    memory::flush_memory_before_compaction(step);
}

// The transcript of what the window cut becomes searchable: indexed in the
// background (tracked for the shutdown) when the run has an embedding
// provider and an owner derived from a context. A run without memory writes
// (a review fork's copied history) indexes nothing.
void start_transcript_index(const RunContextState& st, const RunInput& in) {
    auto embedder = run_embedder(in);
    if (!embedder || !in.services.store || st.memory_context_missing || in.request.memory_writes_disabled) return;
    std::string chat_id = in.services.sessions->resolve_chat_id(in.session_id);
    memory::track_in_flight_task(core::spawn(
        [store = in.services.store, embedder = std::move(embedder), session_id = in.session_id,
         chat_id = std::move(chat_id),
         owner = st.memory_owner_id] { memory::index_transcript(*store, *embedder, session_id, chat_id, owner); },
        "transcript index"));
}

// Digests the newly dropped messages and starts their checkpoint; gives the
// summary that stands for the dropped part now.
std::string compact_dropped(const RunCore& st, const RunInput& in, const std::vector<ChatMessage>& dropped) {
    SessionStore& store = *in.services.sessions->store();
    auto state = store.get_compaction_state(in.session_id);
    if (!state || !*state) return {};
    const db::CompactionState& now = **state;
    const auto count = static_cast<std::int64_t>(dropped.size());
    if (count <= now.summarized) return now.summary;

    std::vector<ChatMessage> fresh(dropped.begin() + now.summarized, dropped.end());
    std::string summary = fold_digest(now.summary, session_digest(fresh, st.active_task));
    auto recorded = store.record_window_compaction(in.session_id, now.summarized, count, summary);
    // Another run of the session digested them first: its summary stands.
    if (!recorded || !*recorded) {
        auto again = store.get_compaction_state(in.session_id);
        return again && *again ? (*again)->summary : summary;
    }
    log().debug("history window compacted",
                {{"session_id", in.session_id}, {"newly_dropped", fresh.size()}, {"summarized", count}});

    // A run without memory writes (a review fork over a copied history)
    // starts no model-written checkpoint: the digest stands.
    if (in.request.memory_writes_disabled) return summary;
    auto route = checkpoint_route(st, in);
    if (!route) return summary;
    CheckpointJob job;
    job.provider = route->provider;
    job.call.model = route->model;
    job.dropped = std::move(fresh);
    job.previous_summary = now.summary;
    job.objective = st.active_task;
    job.session_id = in.session_id;
    job.chat_id = in.services.sessions->resolve_chat_id(in.session_id);
    job.mark = count;
    job.sessions = in.services.sessions;
    job.concurrency = in.services.concurrency;
    start_background_compaction(std::move(job));
    return summary;
}

}  // namespace

Outcome compact_history(RunCore& st, const RunContextState& context, const ProviderCallState& provider, Iteration& it,
                        const RunInput& in) {
    flush_before_compaction(st, context, provider, it, in);
    // Each stored result is compacted by its tool's rules.
    const StoredCallRules rules = [registry = in.services.tool_registry.get()](std::string_view name) {
        return stored_call_rules_of(registry, name);
    };
    auto s1 = time_based_micro_compact(std::move(it.messages), it.micro_headroom, core::now_unix(), rules);
    if (s1.tokens_saved != 0) log().debug("Stage 1: time-based micro-compact", {{"tokens_saved", s1.tokens_saved}});
    // Stage 2 gives its list back as it came when it saved too little.
    auto s2 = micro_compact_tool_results(std::move(s1.messages), it.micro_headroom, rules);
    if (s2.tokens_saved != 0) log().debug("Stage 2: micro-compact tool results", {{"tokens_saved", s2.tokens_saved}});
    auto s3 = summarize_old_turns(std::move(s2.messages), it.micro_headroom);
    if (s3.tokens_saved != 0) log().debug("Stage 3: message summarization", {{"tokens_saved", s3.tokens_saved}});

    auto window = split_history_window(std::move(s3.messages), st.run_started_at, it.available_headroom);
    it.messages = std::move(window.kept);
    it.sent_estimate = list_token_estimate(it.messages);
    if (window.dropped.empty()) {
        auto summary = in.services.sessions->store()->get_compaction_state(in.session_id);
        it.compaction_checkpoint = summary && *summary ? (*summary)->summary : std::string();
    } else {
        it.compaction_checkpoint = compact_dropped(st, in, window.dropped);
        start_transcript_index(context, in);
    }
    return Outcome::Continue;
}

}  // namespace orvo::agent::stages
