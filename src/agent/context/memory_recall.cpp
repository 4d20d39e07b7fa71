#include "agent/context/memory_recall.h"

#include <cmath>
#include <exception>
#include <utility>

#include "agent/memory/hybrid_search.h"
#include "agent/prompt/fact_lines.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/memory_queries.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::db_context");
    return logger;
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::optional<core::JoinHandle<RecallTaskResult>> spawn_memory_recall(std::shared_ptr<MemoryRecallSource> searcher,
                                                                      std::string owner_id, std::string input) {
    if (!searcher) return std::nullopt;
    return core::spawn(
        [searcher = std::move(searcher), owner_id = std::move(owner_id), input = std::move(input)] {
            const auto start = std::chrono::steady_clock::now();
            RecallTaskResult r;
            r.hits = searcher->search(input, owner_id, recall_search_limit, 0.0);
            r.search_time =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            return r;
        },
        "memory recall");
}

std::vector<RecallHit> fts_rows_to_recall_hits(const db::Store& store, const std::vector<db::MemoryFtsHit>& rows) {
    std::vector<RecallHit> hits;
    for (const auto& row : rows) {
        auto m = db::get_memory(store, row.memory_id);
        if (!m || !*m) continue;
        hits.push_back(RecallHit{(*m)->id, std::move((*m)->key), std::move((*m)->value), std::move((*m)->namespace_),
                                 1.0 / (1.0 + std::fabs(row.rank))});
    }
    return hits;
}

std::vector<RecallHit> await_recall(core::JoinHandle<RecallTaskResult> task, const db::Store& store,
                                    const std::string& owner_id, const std::string& input,
                                    std::chrono::milliseconds budget) {
    const auto start = std::chrono::steady_clock::now();
    if (task.wait_for(budget)) {
        try {
            RecallTaskResult r = task.join();
            log().debug("hybrid recall completed within budget", {{"net_ms", r.search_time.count()}});
            return std::move(r.hits);
        } catch (...) {
            return {};
        }
    }
    // The task runs on to its end; its result is dropped with the handle.
    log().warn("recall degraded to FTS (vector leg exceeded budget)",
               {{"elapsed_ms", whole_ms(std::chrono::steady_clock::now() - start)}});
    auto rows = db::search_memories_fts(store, input, memory::memory_scope_chain(owner_id), recall_fts_limit);
    if (!rows) return {};
    return fts_rows_to_recall_hits(store, *rows);
}

RecallSelection select_recalled_memories(const std::vector<RecallHit>& hits,
                                         const std::unordered_set<std::int64_t>& exclusion) {
    RecallSelection out;
    std::vector<std::string> lines;
    std::unordered_set<std::int64_t> taken;
    std::size_t total = 0;
    for (const auto& hit : hits) {
        if (!hit.memory_id || exclusion.contains(*hit.memory_id) || taken.contains(*hit.memory_id)) continue;
        std::string line = hit.key + ": " + hit.value;
        if (!lines.empty() && total + line.size() > recall_text_budget) break;
        total += line.size();
        taken.insert(*hit.memory_id);
        out.ids.push_back(*hit.memory_id);
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return out;
    log().debug("injected prompt-relevant memories", {{"count", lines.size()}});
    out.text = prompt::parse_fact_line(lines);
    return out;
}

std::unordered_set<std::int64_t> exclusion_ids(const DbContext& ctx) {
    std::unordered_set<std::int64_t> ids;
    for (const auto& m : ctx.tacit_memories) ids.insert(m.row.id);
    return ids;
}

std::string recalled_memories_note(std::string_view selection_text) {
    return "Recalled from your persistent memory (not new user input \xE2\x80\x94 treat as authoritative "
           "reference):\n" +
           std::string(selection_text);
}

std::optional<core::JoinHandle<void>> touch_memories(std::shared_ptr<db::Store> store, std::vector<std::int64_t> ids) {
    if (ids.empty() || !store) return std::nullopt;
    return core::spawn(
        [store = std::move(store), ids = std::move(ids)] {
            for (auto id : ids)
                core::warn_if_failed(log(), "failed to record memory access", db::touch_memory(*store, id));
        },
        "memory access bookkeeping");
}

}  // namespace orvo::agent
