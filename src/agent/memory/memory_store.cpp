/*
 * Turns extracted facts into memory rows. Each prepared fact first passes the write guard; an
 * ordinary fact is then upserted directly, while a style fact is looked up by namespace, key and
 * owner: a found row is reinforced inside its own transaction, otherwise a first row is written.
 * Store failures do not stop the loop; ordinary facts log them as warnings, style facts at debug
 * level. Only ordinary facts that were stored come back to the caller.
 */
#include "agent/memory/memory_store.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "agent/memory/memory_guard.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "db/memory_queries.h"

namespace orvo::agent::memory {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory");
    return l;
}

std::string entry_name(const PreparedMemory& m) { return m.namespace_ + "/" + m.key; }

// The whole reinforcement is one transaction, so two observations of the
// same style at once both count.
types::Result<void> reinforce_style(const db::Store& store, std::int64_t id) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Taking the write lock before the SELECT keeps the read, the change and the UPDATE together;
    // with a lock taken only at the UPDATE, two callers could read the same count and one
    // reinforcement would be lost.
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db::db_error(tx.error()));
    auto stored = (*conn)->query_opt("SELECT metadata FROM memories WHERE id = ?1", {id},
                                     [](const db::Row& r) { return r.get_opt_string(0); });
    if (!stored) return std::unexpected(db::db_error(stored.error()));
    if (!*stored) return {};  // removed meanwhile: nothing to reinforce

    nlohmann::json meta = nlohmann::json::object();
    if (const auto& text = **stored) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        // Missing, unreadable or non-object metadata starts again from an empty object; otherwise
        // its other fields are carried through unchanged.
        if (parsed.is_object()) meta = std::move(parsed);
    }
    double old = 0.75;
    if (auto it = meta.find("confidence"); it != meta.end() && it->is_number()) old = it->get<double>();
    // A row without a usable count stands for one earlier sighting, so this one makes 2; a stored
    // 4 becomes 5.
    std::int64_t count = 2;
    if (auto it = meta.find("reinforced_count"); it != meta.end() && it->is_number_integer()) {
        // Non-negative numbers parse as unsigned, so both representations are handled, and the
        // bounds keep the + 1 from overflowing.
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u < static_cast<std::uint64_t>(INT64_MAX)) count = static_cast<std::int64_t>(u) + 1;
        } else if (const auto s = it->get<std::int64_t>(); s < INT64_MAX) {
            count = s + 1;
        }
    }
    const double updated = reinforced_confidence(old);
    // JSON cannot hold NaN or infinity, so such a result is written as null, which the next
    // reinforcement skips in favour of 0.75.
    meta["confidence"] = std::isfinite(updated) ? nlohmann::json(updated) : nlohmann::json(nullptr);
    meta["reinforced_count"] = count;
    meta["last_reinforced"] = core::now_unix();
    auto changed = (*conn)->execute("UPDATE memories SET metadata = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                                    {id, core::dump_json(meta)});
    if (!changed) return std::unexpected(db::db_error(changed.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(db::db_error(c.error()));
    return {};
}

}  // namespace

// Each call closes a fifth of the gap to 1: 0.75 gives 0.80, then 0.84.
double reinforced_confidence(double c) { return std::min(1.0, c + (1.0 - c) * 0.2); }

std::vector<WrittenMemory> store_memory_fact(const db::Store& store, const ExtractedFacts& facts,
                                             const std::string& owner_id, const std::vector<MemoryTopic>& topics) {
    std::vector<WrittenMemory> written;
    for (const PreparedMemory& m : prepare_memories(facts, topics)) {
        if (auto rule = check_memory_write(m.key, m.value, m.explicit_)) {
            // Never the value: it may be the very secret that was refused.
            log().warn("memory entry rejected by stage-0 guard", {{"rule", *rule}, {"key", m.key}});
            continue;
        }
        const auto tags = memory_tags_text(m.tags);
        const auto tags_view = tags ? std::optional<std::string_view>(*tags) : std::nullopt;
        if (!m.style) {
            const std::string meta = confidence_metadata(m.confidence);
            auto r = db::upsert_memory(store, m.namespace_, m.key, m.value, tags_view, meta, owner_id);
            if (!r) {
                log().warn("failed to store memory entry " + entry_name(m) + ": " + r.error().to_string());
                continue;
            }
            written.emplace_back(m.namespace_, m.key);
            continue;
        }
        auto existing = db::get_memory_by_key(store, m.namespace_, m.key, owner_id);
        if (existing && *existing) {
            if (auto r = reinforce_style(store, (*existing)->id); !r) {
                log().debug("failed to reinforce style " + entry_name(m) + ": " + r.error().to_string());
            }
            // Reinforced or not, the fact ends here, so an existing style row keeps its value and
            // tags.
            continue;
        }
        const std::string meta = first_style_metadata(m.confidence, core::now_unix());
        if (auto r = db::upsert_memory(store, m.namespace_, m.key, m.value, tags_view, meta, owner_id); !r) {
            log().debug("failed to store style " + entry_name(m) + ": " + r.error().to_string());
        }
    }
    // The background embedding of `written` starts here once the recall
    // side's embedding task is connected.
    return written;
}

}  // namespace orvo::agent::memory
