/*
 * Tidies stored memories in the background by asking a model, scope by scope, which facts to
 * rewrite, delete or keep. A loop wakes at a fixed interval, and each tick walks the scopes and
 * passes over those that are too small, recently tried, little changed or already in work. For the
 * rest, the facts are loaded and shown to the model, and its answer is parsed into a plan, checked
 * and applied to the store. ConsolidationState carries the last attempts and the running scopes
 * from tick to tick, each under its own mutex.
 */
#include "agent/memory/consolidation.h"

#include <map>
#include <set>
#include <utility>

#include "agent/memory/embedding.h"
#include "agent/memory/memory_json_answer.h"
#include "agent/memory/vector_index.h"
#include "agent/run_request.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/memory_curation_queries.h"
#include "db/plugin_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory_consolidation");
    return l;
}

// Wall-clock seconds, unless the options bring their own clock. Attempts are both recorded and
// compared through this function, so the two always use the same clock.
std::int64_t now_of(const ConsolidationOptions& o) {
    if (o.now) return o.now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Nothing means that this state has seen no attempt for the scope, which the caller treats as no
// cooldown.
std::optional<std::int64_t> ConsolidationState::last_attempt(const std::string& scope) const {
    std::lock_guard lk(attempts_mu_);
    auto it = last_consolidation_attempt_.find(scope);
    if (it == last_consolidation_attempt_.end()) return std::nullopt;
    return it->second;
}

void ConsolidationState::set_last_attempt(const std::string& scope, std::int64_t at) {
    std::lock_guard lk(attempts_mu_);
    last_consolidation_attempt_[scope] = at;
}

// Claims the scope: checking and marking happen in one insert under the lock, so of two callers
// only one gets true. Whoever gets true must call end; a false must not be followed by it.
bool ConsolidationState::begin(const std::string& scope) {
    std::lock_guard lk(running_mu_);
    return scopes_in_consolidation_.insert(scope).second;
}

void ConsolidationState::end(const std::string& scope) {
    std::lock_guard lk(running_mu_);
    scopes_in_consolidation_.erase(scope);
}

// The deleted rows come back from the query and are logged in full, since the log is then the
// place where their values can still be read.
types::Result<std::size_t> retire_daily_layer(const db::Store& store) {
    auto deleted = db::delete_daily_layer(store);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    for (const auto& d : *deleted) {
        log().info("retired daily/ memory", {{"scope", d.user_id},
                                            {"id", d.id},
                                            {"namespace", d.namespace_},
                                            {"key", d.key},
                                            {"value", d.value}});
    }
    return deleted->size();
}

types::Result<void> reset_scope_activity(const db::Store& store, const std::string& scope) {
    return db::reset_scope_write_events(store, scope);
}

// Applies the plan row by row, updates before deletes. A failed row is logged and skipped without
// undoing the others, so the counts tell what was really stored. An id in both lists is updated,
// then deleted, and counted twice.
ConsolidationCounts apply_consolidation_plan(const db::Store& store, const ai::EmbeddingProvider* embedder,
                                             const std::string& scope, const std::vector<db::MemoryEntry>& loaded,
                                             const ConsolidationPlan& plan) {
    std::map<std::int64_t, const db::MemoryEntry*> in_scope;
    // The map points into the loaded list, which must not change while the plan is applied. An id
    // missing from the map belongs to no fact of this pass and is ignored, whatever the model
    // answered.
    for (const auto& m : loaded) in_scope.emplace(m.id, &m);
    ConsolidationCounts counts;
    std::vector<MemoryKey> reembed;
    for (const auto& u : plan.update) {
        auto it = in_scope.find(u.id);
        if (it == in_scope.end()) {
            log().debug("consolidation: ignoring out-of-scope update id", {{"id", u.id}});
            continue;
        }
        if (auto r = db::update_memory(store, u.id, u.value, std::nullopt, std::nullopt); !r) {
            log().debug("consolidation: update failed", {{"id", u.id}, {"error", r.error().to_string()}});
            continue;
        }
        counts.updated += 1;
        // Noted only after the update was stored, so a failed one isn't embedded again. Namespace
        // and key come from the loaded row, as the plan's update is used only for its id and
        // value.
        reembed.emplace_back(it->second->namespace_, it->second->key);
    }
    for (const auto id : plan.delete_) {
        auto it = in_scope.find(id);
        if (it == in_scope.end()) {
            log().debug("consolidation: ignoring out-of-scope delete id", {{"id", id}});
            continue;
        }
        if (auto r = db::delete_memory(store, id); !r) {
            log().debug("consolidation: delete failed", {{"id", id}, {"error", r.error().to_string()}});
            continue;
        }
        counts.deleted += 1;
        // As shown to the curator: enough to put it back by hand.
        const db::MemoryEntry& m = *it->second;
        log().info("consolidation: deleted memory",
                   {{"scope", scope}, {"id", m.id}, {"namespace", m.namespace_}, {"key", m.key}, {"value", m.value}});
    }
    // The length of the plan's own list: these ids are neither looked up nor written.
    counts.kept = static_cast<std::int64_t>(plan.keep.size());
    if (counts.updated + counts.deleted > 0) {
        // New embeddings go in before the index is invalidated, so an index built afterwards can
        // find them. The invalidation doesn't depend on an embedder, because deletes and new
        // values make the index stale too.
        if (embedder && !reembed.empty()) embed_memories(store, *embedder, reembed, scope);
        invalidate_vector_index(scope);
    }
    return counts;
}

// Nothing is written until the answer has been parsed and the number of deletes accepted; every
// error return before that leaves the store as it was.
MemoryResult<ConsolidationCounts> consolidate_scope(const db::Store& store, const ai::ProviderHandle& provider,
                                                    const std::string& model, const ai::EmbeddingProvider* embedder,
                                                    const std::string& scope, const ConsolidationOptions& options) {
    auto loaded = db::list_memories_by_namespace(store, scope, "", k_consolidation_fact_limit);
    if (!loaded) return std::unexpected(MemoryError::storage("load memories: " + loaded.error().to_string()));
    // One fact has nothing to be merged with. This returns as a success, so the caller also resets
    // the scope's activity.
    if (loaded->size() < 2) return ConsolidationCounts{};
    // Only the facts the curator sees are in scope for its plan.
    const std::size_t shown = consolidation_facts_shown(*loaded);
    // Drops the facts left out of the prompt. The plan can then not reach them, and the limit on
    // deletes is measured against what the model saw.
    loaded->resize(shown);
    auto answer = ask_memory_curator_within(consolidation_prompt(*loaded, shown), provider, model, options.call_limit);
    if (!answer) return std::unexpected(answer.error());
    auto object = extract_json_object(*answer);
    if (!object) return std::unexpected(MemoryError::unreadable("no JSON object in consolidation response"));
    auto plan = read_consolidation_plan(*object);
    if (!plan) return std::unexpected(MemoryError::unreadable("parse consolidation plan: " + plan.error().message()));
    // The answer is untrusted: a plan that would wipe out a large part of
    // the scope is refused as a whole.
    std::set<std::int64_t> doomed;
    for (const auto id : plan->delete_) {
        for (const auto& m : *loaded) {
            // Counts only deletes that would take effect, each id once: a list of 7, 7 and 99,
            // with 99 not loaded, counts as 1.
            if (m.id == id) doomed.insert(id);
        }
    }
    const std::size_t cap = consolidation_delete_cap(shown);
    // Reaching the cap is still allowed: with a cap of 4, four deletes pass, while five refuse the
    // whole plan, its updates included.
    if (doomed.size() > cap) {
        return std::unexpected(MemoryError::refused("consolidation plan deletes " + std::to_string(doomed.size()) +
                                                    " of " + std::to_string(shown) + " facts; at most " +
                                                    std::to_string(cap) + " may go in one pass"));
    }
    return apply_consolidation_plan(store, embedder, scope, *loaded, *plan);
}

// The checks run before the scope is claimed, and one that fails leaves no attempt behind, so the
// scope is looked at again on the next tick. An error in one scope is logged and doesn't stop the
// others.
void consolidate_memories(const db::Store& store, const ProviderList& providers,
                          const ai::EmbeddingProvider* embedder, ConsolidationState& state,
                          const ConsolidationOptions& options) {
    auto scopes = db::list_memory_scopes(store);
    if (!scopes) {
        log().warn("memory consolidation: failed to get scopes", {{"error", scopes.error().to_string()}});
        return;
    }
    for (const auto& [scope, count] : *scopes) {
        if (count < 2) continue;
        // The difference is in seconds and is compared with the cooldown's plain count.
        if (auto last = state.last_attempt(scope); last && now_of(options) - *last < options.cooldown.count()) {
            continue;
        }
        auto events = db::get_scope_write_events(store, scope);
        if (!events) {
            log().warn("memory consolidation: activity check failed",
                       {{"scope", scope}, {"error", events.error().to_string()}});
            continue;
        }
        // Below three writes since the last reset, a model call isn't made.
        if (*events < 3) continue;
        if (!state.begin(scope)) continue;
        // Without a usable model nothing is done, yet the attempt is still recorded below, so the
        // scope waits out its cooldown.
        if (auto choice = choose_background_model(providers.snapshot(), options.load_catalog)) {
            auto done = consolidate_scope(store, choice->first, choice->second, embedder, scope, options);
            if (done) {
                log().info("memory consolidation complete",
                           {{"scope", scope}, {"kept", done->kept}, {"updated", done->updated}, {"deleted", done->deleted}});
                // Only after a success: a failed pass keeps its write events, so the scope
                // qualifies again once the cooldown is over.
                if (auto r = reset_scope_activity(store, scope); !r) {
                    log().warn("failed to reset scope activity", {{"scope", scope}, {"error", r.error().to_string()}});
                }
            } else {
                log().warn("memory consolidation failed", {{"scope", scope}, {"error", done.error().message()}});
            }
        }
        // Every path after a successful begin has to arrive here; a "continue" added in between
        // would leave the scope claimed and skipped from then on. The time is read after the pass,
        // so the cooldown runs from its end.
        state.end(scope);
        state.set_last_attempt(scope, now_of(options));
    }
}

void consolidation_tick(const db::Store& store, const ProviderList& providers, const ai::EmbeddingProvider* embedder,
                        ConsolidationState& state, const ConsolidationOptions& options) {
    // Read on every tick, so a change takes effect without a restart. Only the exact value
    // "disabled" turns the pass off; a missing setting or a failed read leaves it on.
    auto setting = db::get_plugin_setting(store, "orvo", "memory_consolidation");
    if (setting && *setting && **setting == "disabled") return;
    consolidate_memories(store, providers, embedder, state, options);
}

// Blocks its thread until the stop token is cancelled. The shared pointers are taken by value,
// which keeps the store and the providers alive for as long as the loop runs.
void run_memory_consolidation(std::shared_ptr<db::Store> store, std::shared_ptr<ProviderList> providers,
                              std::shared_ptr<ai::EmbeddingProvider> embedder, ConsolidationOptions options) {
    if (!store || !providers) return;
    // Runs once, ahead of the first delay; a failure is logged and doesn't keep the loop from
    // starting.
    if (auto swept = retire_daily_layer(*store); !swept) {
        log().warn("daily layer retirement sweep failed", {{"error", swept.error().to_string()}});
    } else if (*swept > 0) {
        log().info("retired legacy daily/ memory layer", {{"deleted", *swept}});
    }
    // Lives as long as this call, so the recorded attempts, and with them the cooldowns, start
    // empty after a restart.
    ConsolidationState state;
    using SteadyClock = std::chrono::steady_clock;
    auto next = SteadyClock::now() + options.first_delay;
    while (true) {
        // Measured against a planned time, not from the end of the last pass, so the length of a
        // pass doesn't shift the schedule. An overdue tick gives zero or less and skips the sleep.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now());
        if (wait.count() > 0 && !core::sleep_for(wait, options.stop)) return;
        // The sleep notices a stop only when there is one; this check covers the overdue ticks
        // that don't sleep.
        if (options.stop.is_cancelled()) return;
        consolidation_tick(*store, *providers, embedder.get(), state, options);
        // Ticks that fell due during a long pass follow at once.
        next += options.interval;
    }
}

void start_memory_consolidation(std::shared_ptr<db::Store> store, std::shared_ptr<ProviderList> providers,
                                std::shared_ptr<ai::EmbeddingProvider> embedder) {
    // Published before the store is checked, so the provider list is available even if
    // consolidation itself can't start.
    if (providers) publish_provider_list(providers);
    if (!store || !providers) return;
    core::spawn(
        [store = std::move(store), providers = std::move(providers), embedder = std::move(embedder)]() mutable {
            run_memory_consolidation(std::move(store), std::move(providers), std::move(embedder), {});
        },
        "memory consolidation");
}

}  // namespace orvo::agent::memory
