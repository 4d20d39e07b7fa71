/*
 * Compares freshly embedded memories with the rest of their scope and lets a model settle
 * near-duplicates. A batch enters through a per-scope gate, the scope's chunk vectors are loaded
 * once with their lengths, and for each batch item the closest partner is found by cosine, both
 * entries go into a prompt, and the parsed verdict is applied to the database. The loaded vectors
 * are edited alongside the database, so later items do not match a row the pass deleted. The gate
 * is shared by all threads; the pass itself works on local data.
 */
#include "agent/memory/micro_curation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>

#include "agent/memory/curation_answers.h"
#include "agent/memory/memory_json_answer.h"
#include "agent/memory/vector_index.h"
#include "agent/run_request.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "db/memory_curation_queries.h"
#include "db/memory_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory_consolidation");
    return l;
}

// One chunk vector of the scope with its length, computed once per pass.
struct PassVector {
    // Several rows can carry the same id, one for each stored chunk of the memory.
    std::int64_t memory_id = 0;
    std::string key;
    std::vector<float> vector;
    double norm = 0;
};

// Reads b up to the length of a, so callers compare the sizes first. With 19 values, two rounds of
// eight fill the partial sums and the last three go into s[0].
double dot(std::span<const float> a, std::span<const float> b) {
    // Independent partial sums, so the loop does not wait on one addition
    // after another.
    double s[8] = {};
    const std::size_t n = a.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) s[k] += static_cast<double>(a[i + k]) * static_cast<double>(b[i + k]);
    }
    for (; i < n; ++i) s[0] += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

double norm_of(std::span<const float> a) { return std::sqrt(dot(a, a)); }

// A quick single-precision estimate of the dot product: far enough below
// the floor, a pair cannot qualify and the exact sum is not needed. Its
// error over 1,536 values stays well inside the margin.
float dot_estimate(std::span<const float> a, std::span<const float> b) {
    float s[16] = {};
    const std::size_t n = a.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) s[k] += a[i + k] * b[i + k];
    }
    float tail = 0;
    for (; i < n; ++i) tail += a[i] * b[i];
    float total = tail;
    for (float x : s) total += x;
    return total;
}

// With the floor at 0.88, a pair is discarded on the estimate only below 0.879; from there up the
// exact sum decides.
constexpr double k_estimate_margin = 1e-3;

// Rounding can push the quotient of parallel vectors slightly past 1, hence the clamp. A zero
// length has no direction, so it gives none instead of a division by zero.
std::optional<double> cosine_from(double d, double norm_a, double norm_b) {
    const double denominator = norm_a * norm_b;
    if (denominator == 0) return std::nullopt;
    const double c = d / denominator;
    if (std::isnan(c)) return std::nullopt;
    return std::clamp(c, -1.0, 1.0);
}

std::vector<PassVector> to_pass_vectors(std::vector<db::ScopeVector> rows) {
    std::vector<PassVector> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        const double n = norm_of(r.vector);
        out.push_back({r.memory_id, std::move(r.key), std::move(r.vector), n});
    }
    return out;
}

struct Partner {
    std::int64_t memory_id = 0;
    double similarity = 0;
};

// Finds the other memory whose closest chunk comes nearest to any chunk of the fresh one: two
// memories score the maximum over their chunk pairs, not an average. None means the fresh memory
// has no stored vectors or nothing reaches the floor.
std::optional<Partner> best_partner(const std::vector<PassVector>& rows, const db::MemoryEntry& fresh) {
    std::vector<const PassVector*> own;
    for (const auto& r : rows) {
        if (r.memory_id == fresh.id) own.push_back(&r);
    }
    if (own.empty()) return std::nullopt;
    std::optional<Partner> best;
    for (const auto& r : rows) {
        // An equal key is skipped in any namespace, so one key kept in two namespaces is not
        // offered to the curator as a pair.
        if (r.memory_id == fresh.id || r.key == fresh.key) continue;
        for (const PassVector* o : own) {
            if (o->vector.size() != r.vector.size() || r.vector.empty()) continue;
            const double denominator = o->norm * r.norm;
            // The shortcut needs a usable denominator; zero, infinite or NaN ones go on to the
            // exact path, where cosine_from turns away zero and NaN.
            if (denominator > 0 && std::isfinite(denominator) &&
                static_cast<double>(dot_estimate(o->vector, r.vector)) / denominator <
                    k_micro_similarity_floor - k_estimate_margin) {
                continue;
            }
            auto c = cosine_from(dot(o->vector, r.vector), o->norm, r.norm);
            if (!c || *c < k_micro_similarity_floor) continue;
            // Strictly greater, so on a tie the row that comes first in the list stays.
            if (!best || *c > best->similarity) best = Partner{r.memory_id, *c};
        }
    }
    return best;
}

void drop_memory(std::vector<PassVector>& rows, std::int64_t id) {
    std::erase_if(rows, [id](const PassVector& r) { return r.memory_id == id; });
}

void log_deleted(std::string_view why, const db::MemoryEntry& m) {
    // Enough to put it back by hand if the curator was wrong.
    log().info(why, {{"scope", m.user_id},
                     {"id", m.id},
                     {"namespace", m.namespace_},
                     {"key", m.key},
                     {"value", m.value}});
}

// Carries out one verdict; the pass's vectors follow what changed.
void carry_out(const MicroCurationInput& in, const MicroVerdict& verdict, const db::MemoryEntry& existing,
               const db::MemoryEntry& fresh, std::vector<PassVector>& rows, const std::string& model) {
    const db::Store& store = *in.store;
    if (verdict.action == MicroAction::Merge) {
        if (!verdict.value || verdict.value->empty()) {
            log().debug("micro-curation: merge verdict without value \xE2\x80\x94 kept both", {{"scope", in.scope}});
            return;
        }
        // The smaller id survives whichever side the batch brought: ids 12 and 40 merge into 12,
        // even if 12 is the fresh one.
        const db::MemoryEntry& kept = existing.id < fresh.id ? existing : fresh;
        const db::MemoryEntry& dropped = existing.id < fresh.id ? fresh : existing;
        // The merged text is stored before the other row is removed: if the update fails the pair
        // is left alone, and if the delete fails the other row stays beside the merged one.
        if (auto u = db::update_memory(store, kept.id, *verdict.value, std::nullopt, std::nullopt); !u) {
            log().debug("micro-curation: merge update failed", {{"id", kept.id}, {"error", u.error().to_string()}});
            return;
        }
        if (auto d = db::delete_memory(store, dropped.id); !d) {
            log().debug("micro-curation: merge delete failed", {{"id", dropped.id}, {"error", d.error().to_string()}});
        } else {
            log_deleted("micro-curation: deleted merged memory", dropped);
            drop_memory(rows, dropped.id);
        }
        if (in.embedder) {
            // The kept row's vectors still describe its former text, so it is embedded again
            // before they are reloaded. If the reload fails, the old vectors remain in the pass.
            embed_memories(store, *in.embedder, {MemoryKey{kept.namespace_, kept.key}}, in.scope);
            if (auto fresh_rows = db::list_scope_vectors(store, in.scope, model, kept.id)) {
                drop_memory(rows, kept.id);
                for (auto& r : to_pass_vectors(std::move(*fresh_rows))) rows.push_back(std::move(r));
            }
        }
        log().info("micro-curation: merged pair", {{"scope", in.scope}, {"kept", kept.key}, {"dropped", dropped.key}});
        // Reached after a failed delete too, because the kept row's text has changed by then.
        invalidate_vector_index(in.scope);
        return;
    }
    if (verdict.action == MicroAction::Supersede) {
        if (auto d = db::delete_memory(store, existing.id); !d) {
            log().debug("micro-curation: supersede delete failed",
                        {{"id", existing.id}, {"error", d.error().to_string()}});
            return;
        }
        log_deleted("micro-curation: deleted superseded memory", existing);
        drop_memory(rows, existing.id);
        log().info("micro-curation: superseded", {{"scope", in.scope}, {"superseded", existing.key}, {"by", fresh.key}});
        invalidate_vector_index(in.scope);
        return;
    }
    log().debug("micro-curation: keeping both", {{"scope", in.scope}});
}

struct InFlight {
    std::mutex mu;
    std::set<std::string> scopes;
};

InFlight& curation_in_flight() {
    static InFlight f;
    return f;
}

}  // namespace

std::optional<double> pair_similarity(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) return std::nullopt;
    return cosine_from(dot(a, b), norm_of(a), norm_of(b));
}

void micro_curate_memory(const MicroCurationInput& in) {
    if (!in.store || !in.embedder || !in.curator) return;
    const db::Store& store = *in.store;
    // Vectors are comparable only within one embedding model, so the scope is read for this model
    // and a merge reloads under the same name.
    const std::string model = in.embedder->model();
    auto loaded = db::list_scope_vectors(store, in.scope, model);
    if (!loaded || loaded->empty()) return;
    std::vector<PassVector> rows = to_pass_vectors(std::move(*loaded));

    for (const auto& [ns, key] : in.batch) {
        auto fresh = db::get_memory_by_key(store, ns, key, in.scope);
        if (!fresh || !*fresh) continue;
        // Everything the pass could compare is gone.
        if (rows.empty()) return;
        auto partner = best_partner(rows, **fresh);
        if (!partner) continue;
        auto existing = db::get_memory(store, partner->memory_id);
        // The loaded vectors are a snapshot, and another writer may have removed the partner
        // since; the scope check keeps a verdict from touching a row of another scope.
        if (!existing || !*existing || (**existing).user_id != in.scope) continue;
        log().debug("write-time contradiction candidate", {{"scope", in.scope},
                                                          {"new_key", (**fresh).key},
                                                          {"existing_key", (**existing).key},
                                                          {"similarity", partner->similarity}});
        // From here on a failed call, an answer without a JSON object or an unreadable verdict
        // costs this item alone: both memories stay and the loop goes on.
        auto answer = ask_memory_curator_within(micro_curation_prompt(**existing, **fresh), in.curator,
                                                in.curator_model, in.call_limit);
        if (!answer) {
            log().warn("micro-curation failed", {{"scope", in.scope}, {"error", answer.error().message()}});
            continue;
        }
        auto object = extract_json_object(*answer);
        if (!object) {
            log().warn("micro-curation failed",
                       {{"scope", in.scope}, {"error", "no JSON object in micro-curation response"}});
            continue;
        }
        auto verdict = read_micro_verdict(*object);
        if (!verdict) {
            log().warn("micro-curation failed",
                       {{"scope", in.scope}, {"error", "parse micro verdict: " + verdict.error().message()}});
            continue;
        }
        carry_out(in, *verdict, **existing, **fresh, rows, model);
    }
}

void curate_embedded_batch(const db::Store& store, const ai::EmbeddingProvider& embedder,
                           const std::vector<MemoryKey>& batch, const std::string& scope) {
    auto providers = published_provider_list();
    if (!providers) return;
    auto choice = choose_background_model(providers->snapshot());
    if (!choice) return;
    {
        // Insertion doubles as the test: a second batch for the scope finds the name present and
        // returns. The lock ends with this block, so other scopes are not held up during the model
        // calls.
        std::lock_guard lk(curation_in_flight().mu);
        if (!curation_in_flight().scopes.insert(scope).second) return;
    }
    // Created only after the insert succeeded, so a batch that was turned away cannot erase the
    // running pass's entry. The destructor frees the scope on a normal return and when an
    // exception unwinds.
    struct Leave {
        const std::string& scope;
        ~Leave() {
            std::lock_guard lk(curation_in_flight().mu);
            curation_in_flight().scopes.erase(scope);
        }
    } leave{scope};
    micro_curate_memory({.store = &store,
                         .curator = choice->first,
                         .curator_model = choice->second,
                         .embedder = &embedder,
                         .batch = batch,
                         .scope = scope});
}

}  // namespace orvo::agent::memory
