/*
 * Works out whose memories a run reads and loads the database records for its prompt. The owner id
 * and the inherited scopes are plain string building; load_db_context then queries each of them,
 * ranks the rows through score_tacit_memories and merges the results into one short list. Ranking
 * happens twice: within each query, and again over all queries once inherited scores have been
 * lowered. A failed query is passed over, so the other parts still load.
 */
#include "agent/context/db_context.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/time.h"
#include "db/artifact_queries.h"
#include "db/user_account_queries.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::db_context");
    return logger;
}

constexpr std::string_view preferences_prefix = "tacit/preferences";
constexpr std::string_view personality_prefix = "tacit/personality";

double confidence_of(const std::optional<std::string>& metadata) {
    if (!metadata) return tacit_default_confidence;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is no
    // object and so gets the default.
    auto v = nlohmann::json::parse(*metadata, nullptr, false);
    if (!v.is_object()) return tacit_default_confidence;
    auto c = v.find("confidence");
    if (c == v.end() || !c->is_number()) return tacit_default_confidence;
    return c->get<double>();
}

// Days from the stored UTC time to `now`, 0 when it lies ahead; none when
// the time is absent or does not read.
std::optional<double> days_since(const std::optional<std::string>& stamp, std::int64_t now) {
    if (!stamp || stamp->empty()) return std::nullopt;
    auto t = core::parse_utc_datetime(*stamp);
    if (!t) return std::nullopt;
    return std::max(0.0, static_cast<double>(now - *t) / 86400.0);
}

// The stable sort matters for equal scores: they keep the order in which they were added, which
// load_db_context relies on to put the run's own memories before inherited ones.
void sort_best_first(std::vector<ScoredMemory>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoredMemory& a, const ScoredMemory& b) { return a.score > b.score; });
}

std::int64_t ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// User "u1" with agent "a1" gives "u1:agent:a1"; when the agent is isolated and the context is
// "c1", it gives "u1:agent:a1:ctx:c1". Without an agent the isolation flag has no effect.
MemoryOwner memory_owner_id(std::string_view user_id, std::string_view agent_id, bool context_isolated,
                            const std::optional<std::string>& key_context_id,
                            const std::optional<std::string>& session_context_id) {
    if (agent_id.empty()) return {std::string(user_id), false};
    std::string base = std::string(user_id) + ":agent:" + std::string(agent_id);
    if (!context_isolated) return {std::move(base), false};
    const std::optional<std::string>& context = key_context_id ? key_context_id : session_context_id;
    // The agent-wide id is still returned so that reads have an owner; the flag tells the caller
    // that no context was found.
    if (!context) return {std::move(base), true};
    return {base + ":ctx:" + *context, false};
}

std::vector<InheritedScope> inherited_memory_scopes(std::string_view user_id, std::string_view agent_id,
                                                    bool context_isolated, bool context_derivable) {
    std::vector<InheritedScope> out;
    if (agent_id.empty()) return out;
    // Without a context the owner id is already the agent-wide one, so adding this scope would
    // read the same memories twice.
    if (context_isolated && context_derivable) {
        out.push_back({std::string(user_id) + ":agent:" + std::string(agent_id), "tacit/"});
    }
    out.push_back({std::string(user_id), std::string(preferences_prefix)});
    out.push_back({std::string(user_id), std::string(personality_prefix)});
    return out;
}

// A row with 4 accesses, last read 30 days ago, weighs 4 * 0.7 = 2.8. If it was also created just
// now, the floor of 3 applies, and the default confidence of 0.75 makes the score 2.25.
std::vector<ScoredMemory> score_tacit_memories(std::vector<db::MemoryEntry> rows, std::int64_t now) {
    std::vector<ScoredMemory> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        const double confidence = confidence_of(row.metadata);
        // A missing or unreadable access time counts as today, so such a row does not decay.
        const double accessed_days = days_since(row.accessed_at, now).value_or(0.0);
        const double count = static_cast<double>(std::max<std::int64_t>(row.access_count.value_or(1), 1));
        double weight = count * std::pow(tacit_decay_per_30_days, accessed_days / 30.0);
        // The floor lets a new memory compete before it has gathered accesses. It fades from 3 to
        // about 2.54 at day 14 and then no longer applies; a row without a readable creation time
        // never gets it.
        if (auto age = days_since(row.created_at, now); age && *age <= tacit_recent_days) {
            weight = std::max(weight, tacit_recent_weight * std::pow(tacit_decay_per_30_days, *age / 30.0));
        }
        // The row is moved here, so everything read from it has to be computed before this line.
        out.push_back(ScoredMemory{std::move(row), confidence * weight});
    }
    sort_best_first(out);
    if (out.size() > tacit_kept_per_query) out.resize(tacit_kept_per_query);
    return out;
}

DbContext load_db_context(const db::Store& store, std::string_view owner_id, std::string_view agent_id,
                          const std::vector<InheritedScope>& scopes) {
    using SteadyClock = std::chrono::steady_clock;
    const auto start = SteadyClock::now();
    DbContext ctx;

    // The outer test is for a query that succeeded, the inner one for a row that exists; either
    // one failing leaves the field absent.
    if (auto p = db::get_agent_profile(store); p && *p) ctx.agent_profile = std::move(**p);
    const auto after_agent = SteadyClock::now();
    if (auto p = db::get_user_profile(store); p && *p) ctx.user_profile = std::move(**p);
    const auto after_user = SteadyClock::now();
    if (auto p = db::get_user_preferences(store); p && *p) ctx.user_preferences = std::move(**p);
    const auto after_prefs = SteadyClock::now();
    if (auto m = db::get_memory_by_key(store, personality_prefix, "directive", owner_id); m && *m) {
        ctx.personality_directive = std::move((*m)->value);
    }
    const auto after_directive = SteadyClock::now();

    const std::int64_t now = core::now_unix();
    std::vector<ScoredMemory> all;
    // Each call contributes at most 8 rows, because score_tacit_memories cuts its list before the
    // factor is applied.
    auto add = [&](std::string_view owner, std::string_view prefix, double factor) {
        auto rows = db::list_confident_memories(store, owner, prefix);
        if (!rows) return;
        for (auto& scored : score_tacit_memories(std::move(*rows), now)) {
            scored.score *= factor;
            all.push_back(std::move(scored));
        }
    };
    add(owner_id, preferences_prefix, 1.0);
    add(owner_id, personality_prefix, 1.0);
    // An inherited score of 3.0 becomes 2.4, so it still beats an own memory scored 2.0.
    for (const auto& scope : scopes) add(scope.owner_id, scope.prefix, tacit_inherited_factor);
    sort_best_first(all);
    // The list is sorted by now, so the first row seen for a key is its best one and later rows
    // with that key are dropped, whichever scope they came from.
    std::unordered_set<std::string> keys;
    for (auto& scored : all) {
        if (ctx.tacit_memories.size() == tacit_kept_in_context) break;
        if (!keys.insert(scored.row.key).second) continue;
        ctx.tacit_memories.push_back(std::move(scored));
    }
    const auto after_memories = SteadyClock::now();

    if (!agent_id.empty()) {
        if (auto accounts = db::list_agent_plugin_account_profiles(store, agent_id)) {
            for (auto& a : *accounts) {
                ctx.plugin_accounts.push_back({std::move(a.plugin_slug), std::move(a.account_label), a.is_primary});
            }
        }
    }

    log().debug("[telemetry] load_db_context", {{"agent_ms", ms(after_agent - start)},
                                                {"user_ms", ms(after_user - after_agent)},
                                                {"prefs_ms", ms(after_prefs - after_user)},
                                                {"directive_ms", ms(after_directive - after_prefs)},
                                                {"memories_ms", ms(after_memories - after_directive)},
                                                {"total_ms", ms(after_memories - start)},
                                                {"memory_count", ctx.tacit_memories.size()},
                                                {"inherit_scopes", scopes.size()}});
    return ctx;
}

std::string memory_user_id(const db::Store& store, std::string_view request_user_id) {
    if (!request_user_id.empty()) {
        // A failed lookup and an unknown id are treated alike: both fall through to the local
        // user.
        if (auto row = db::get_user_by_id(store, request_user_id); row && *row) return std::string(request_user_id);
    }
    auto local = db::ensure_local_user(store);
    return local ? *local : std::string();
}

}  // namespace orvo::agent
