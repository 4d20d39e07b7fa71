/*
 * Finds the memories and session chunks that best fit a query by adding up full-text and vector
 * evidence. hybrid_search weighs the two kinds by the query's shape, runs the two text legs on the
 * calling thread while vector_hits works in a task, and feeds all hits into one Candidates object.
 * That object merges hits on the same memory, and its finish step filters, sorts and cuts the
 * sums. Only the calling thread touches Candidates, which has no lock. A leg that fails adds
 * nothing, and the others still answer.
 */
#include "agent/memory/hybrid_search.h"

#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwctype>
#include <unordered_map>

#include "ai/embedding.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/memory_chunk_queries.h"
#include "db/memory_queries.h"
#include "db/memory_vector_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::search");
    return l;
}

// A locale of its own makes the test for capitals independent of the process's current locale.
// Without "C.UTF-8" it falls back to "C", where only ASCII capitals count. It is created once and
// kept for the life of the process.
locale_t unicode_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

bool is_upper(char32_t c) { return iswupper_l(static_cast<wint_t>(c), unicode_locale()) != 0; }

// True for "HTTP", false for "HTTP2" or "I": every character must be a capital, and a word of one
// byte is too weak a sign. Invalid UTF-8 gives false.
bool all_upper_letters(std::string_view word) {
    if (word.size() < 2) return false;
    std::size_t i = 0;
    while (i < word.size()) {
        char32_t c = 0;
        const std::size_t len = core::decode_utf8_char(word, i, c);
        if (len == 0 || !is_upper(c)) return false;
        i += len;
    }
    return true;
}

bool begins_upper(std::string_view word) {
    char32_t c = 0;
    return core::decode_utf8_char(word, 0, c) > 0 && is_upper(c);
}

// Candidates of one search, keyed "mem:{id}" or "chunk:{id}".
struct Candidate {
    // Empty for a chunk that belongs to no memory.
    std::optional<std::int64_t> memory_id;
    std::string key;
    std::string value;
    std::string namespace_;
    // The sum over all legs and chunks, so it can exceed 1.
    double score = 0;
};

// Gathers the hits of one search by map key, so a memory found through its own text and through
// its chunks is one entry with a summed score. The two row maps hold what was read ahead: an
// absent id has not been looked up, while an id with an empty value is known to be missing and is
// not queried again.
class Candidates {
public:
    explicit Candidates(const db::Store& store) : store_(store) {}

    // Reads the given memories in one query ahead of their hits; one that
    // is missing is remembered as missing.
    void prefetch_memories(std::vector<std::int64_t> ids) {
        // Drops the ids already looked up, including those known to be missing.
        std::erase_if(ids, [&](std::int64_t id) { return memories_.contains(id); });
        if (ids.empty()) return;
        auto rows = db::get_memories(store_, ids);
        if (!rows) return;  // read one by one instead
        for (auto& m : *rows) memories_.emplace(m.id, std::move(m));
        // try_emplace leaves the rows just stored alone and marks only the ids the query did not
        // return.
        for (auto id : ids) memories_.try_emplace(id, std::nullopt);
    }

    // Reads the given chunks, and the memories they belong to, ahead of
    // their hits.
    void prefetch_chunks(const std::vector<std::int64_t>& ids) {
        std::vector<std::int64_t> wanted;
        for (auto id : ids) {
            if (!chunks_.contains(id)) wanted.push_back(id);
        }
        if (wanted.empty()) return;
        auto rows = db::get_memory_chunks(store_, wanted);
        // Nothing is recorded on failure, so add_chunk falls back to reading each chunk singly.
        if (!rows) return;
        std::vector<std::int64_t> memory_ids;
        for (auto& c : *rows) {
            // A memory that is already a candidate needs no row, since add_chunk reads the memory
            // only for a new entry.
            if (c.memory_id && !map_.contains("mem:" + std::to_string(*c.memory_id)))
                memory_ids.push_back(*c.memory_id);
            // The move must come after the chunk's memory_id has been read above.
            chunks_.emplace(c.id, std::move(c));
        }
        for (auto id : wanted) chunks_.try_emplace(id, std::nullopt);
        prefetch_memories(std::move(memory_ids));
    }

    // The memory row, read ahead or now; none when missing or unreadable.
    std::optional<db::MemoryEntry> memory(std::int64_t id) {
        // A known missing row also returns here, as an empty value and without a query.
        if (auto it = memories_.find(id); it != memories_.end()) return it->second;
        auto m = db::get_memory(store_, id);
        if (!m || !*m) return std::nullopt;
        return std::move(**m);
    }

    // The first hit fills in the fields with score 0; later hits on the same memory only add to
    // the score.
    void add_memory(const db::MemoryEntry& m, double score) {
        auto [it, fresh] = map_.try_emplace("mem:" + std::to_string(m.id));
        if (fresh) it->second = Candidate{m.id, m.key, m.value, m.namespace_, 0};
        it->second.score += score;
    }

    // The candidate rule for a chunk; `score_of` gives the contribution
    // from the chunk's source. False when the chunk cannot be read.
    template <class F>
    bool add_chunk(std::int64_t chunk_id, F&& score_of) {
        std::optional<db::MemoryChunk> chunk;
        // A cached empty value leaves chunk empty and skips the single read below.
        if (auto it = chunks_.find(chunk_id); it != chunks_.end()) {
            chunk = it->second;
        } else if (auto read = db::get_memory_chunk(store_, chunk_id); read && *read) {
            chunk = std::move(**read);
        }
        if (!chunk) return false;
        const auto& c = *chunk;
        const double score = score_of(c);
        // A chunk of a memory is filed under the memory's key, the same one add_memory uses; this
        // is what merges the legs. Several matching chunks of one memory each add their score to
        // it.
        const std::string key = c.memory_id ? "mem:" + std::to_string(*c.memory_id) : "chunk:" + std::to_string(c.id);
        auto [it, fresh] = map_.try_emplace(key);
        if (fresh) {
            if (c.memory_id) {
                if (auto m = memory(*c.memory_id)) {
                    it->second = Candidate{m->id, m->key, m->value, m->namespace_, 0};
                } else {
                    // The memory row cannot be had, so the chunk's own text stands for it; the id
                    // is kept so that later chunks and the caller still see which memory it was.
                    it->second = Candidate{c.memory_id, "chunk", c.text, "unknown", 0};
                }
            } else {
                it->second = Candidate{std::nullopt, "session_chunk", c.text, "session", 0};
            }
        }
        it->second.score += score;
        return true;
    }

    // Callable only on an rvalue because it moves the candidates out; the object is not to be used
    // afterwards. A sum equal to min_score is kept, and the cut to limit comes after the sort so
    // that it drops the lowest scores.
    std::vector<MemoryHit> finish(double min_score, std::size_t limit) && {
        std::vector<Candidate> kept;
        kept.reserve(map_.size());
        for (auto& [k, c] : map_) {
            if (!(c.score < min_score)) kept.push_back(std::move(c));
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        if (kept.size() > limit) kept.resize(limit);
        std::vector<MemoryHit> out;
        out.reserve(kept.size());
        for (auto& c : kept) {
            out.push_back({c.memory_id, std::move(c.key), std::move(c.value), std::move(c.namespace_), c.score});
        }
        return out;
    }

private:
    const db::Store& store_;
    std::unordered_map<std::string, Candidate> map_;
    std::unordered_map<std::int64_t, std::optional<db::MemoryChunk>> chunks_;
    std::unordered_map<std::int64_t, std::optional<db::MemoryEntry>> memories_;
};

// Uses magnitudes because full-text ranks may be negative; 0 when there are no hits or all ranks
// are 0.
double best_abs_rank(const auto& hits) {
    double best = 0;
    for (const auto& h : hits) best = std::max(best, std::abs(h.rank));
    return best;
}

void memory_text_leg(const db::Store& store, std::string_view query, std::string_view owner, std::size_t limit,
                     double weight, Candidates& out) {
    // The text search covers the owner's wider scopes as well, while the chunk leg passes the
    // owner as it is.
    const auto scopes = memory_scope_chain(owner);
    // Three times the limit is fetched, 30 hits for a limit of 10, because an entry that ranks low
    // in one leg can still rise through the sum.
    auto hits = db::search_memories_fts(store, query, scopes, static_cast<std::int64_t>(3 * limit));
    if (!hits) return;
    const double best = best_abs_rank(*hits);
    std::vector<std::int64_t> ids;
    for (const auto& h : *hits) ids.push_back(h.memory_id);
    out.prefetch_memories(std::move(ids));
    for (const auto& h : *hits) {
        auto m = out.memory(h.memory_id);
        if (!m) continue;
        out.add_memory(*m, weight * text_relevance(h.rank, best));
    }
}

void chunk_text_leg(const db::Store& store, std::string_view query, std::string_view owner, std::size_t limit,
                    double weight, Candidates& out) {
    auto hits =
        db::search_memory_chunks_fts(store, db::build_fts_query(query), owner, static_cast<std::int64_t>(3 * limit));
    if (!hits) return;
    const double best = best_abs_rank(*hits);
    std::vector<std::int64_t> ids;
    for (const auto& h : *hits) ids.push_back(h.chunk_id);
    out.prefetch_chunks(ids);
    for (const auto& h : *hits) {
        const double relevance = text_relevance(h.rank, best);
        out.add_chunk(h.chunk_id, [&](const db::MemoryChunk& c) {
            // Session chunks count for less than other chunks: at a text weight of 0.55 and full
            // relevance one adds 0.33 instead of 0.55. The vector leg makes no such difference.
            const double source_weight = (c.source && *c.source == "session") ? 0.6 : 1.0;
            return weight * source_weight * relevance;
        });
    }
}

void add_vector_hit(Candidates& out, std::int64_t chunk_id, double weighted) {
    out.add_chunk(chunk_id, [&](const db::MemoryChunk&) { return weighted; });
}

// The index's best candidates, re-scored with the exact cosine of their
// stored vectors (the 4-bit codes only choose whom to look at); the best
// `k` by that score. A candidate whose vector cannot be read keeps the
// index's similarity.
std::vector<VectorMatch> index_matches(const db::Store& store, const VectorIndex& index, std::string_view model,
                                       const std::vector<float>& query, std::size_t k) {
    // Looks at twice k but at least 40, capped by the index size: k = 30 in an index of 500 takes
    // 60, k = 6 takes 40, and an index of 25 gives 25. The surplus lets the exact scores lift a
    // match that the codes ranked too low.
    const std::size_t wide = std::min(index.size(), std::max<std::size_t>(2 * k, 40));
    auto matches = index.search(query, wide);
    std::vector<std::int64_t> ids;
    ids.reserve(matches.size());
    for (const auto& m : matches) ids.push_back(m.id);
    if (auto stored = db::get_chunk_vectors(store, model, ids)) {
        std::unordered_map<std::int64_t, double> exact;
        for (const auto& [id, v] : *stored) exact.emplace(id, cosine_similarity(query, v));
        for (auto& m : matches) {
            if (auto it = exact.find(m.id); it != exact.end()) m.similarity = it->second;
        }
    }
    // Sorted again because the scores have changed; equal ones go by id, so the cut to k is
    // repeatable.
    std::stable_sort(matches.begin(), matches.end(), [](const VectorMatch& a, const VectorMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.id < b.id;
    });
    if (matches.size() > k) matches.resize(k);
    return matches;
}

using VectorHits = std::vector<std::pair<std::int64_t, double>>;

// The vector leg's hits (chunk id, similarity) in the order they are added;
// none when the query cannot be embedded. Touches no candidate, so it runs
// beside the text legs.
VectorHits vector_hits(const db::Store& store, std::string_view query, std::string_view owner,
                       const IndexHandle& index, std::size_t limit, double min_score,
                       const ai::EmbeddingProvider& embedder) {
    VectorHits kept;
    auto vectors = embedder.embed({std::string(query)});
    // Both this and an empty result return no hits, which leaves the search to the text legs.
    if (!vectors) {
        log().warn("vector search embedding failed, using text-only", {{"error", vectors.error().to_string()}});
        return kept;
    }
    if (vectors->empty()) {
        log().debug("empty embedding result for query");
        return kept;
    }
    const std::vector<float>& q = vectors->front();
    const std::string model = embedder.model();
    // An index of another dimension than the query vector cannot answer it:
    // the exact scan does (and gives vectors of another length 0).
    if (index && index->size() > 0 && index->dimension() == q.size()) {
        const std::size_t k = std::min(3 * limit, index->size());
        if (k == 0) return kept;
        // min_score is applied to the bare similarity here and to the weighted sum in finish. With
        // a minimum of 0.3 and a vector weight of 0.7, a similarity of 0.4 passes here but adds
        // only 0.28, so it needs support from another hit.
        for (const auto& m : index_matches(store, *index, model, q, k))
            if (!(m.similarity < min_score)) kept.emplace_back(m.id, m.similarity);
        return kept;
    }
    // Reached without a usable index. It compares the query with each listed embedding, so its
    // cost grows with the number of rows, and it keeps every hit at or above min_score rather than
    // the best k.
    auto rows = db::list_chunk_embeddings(store, owner, model);
    if (!rows) return kept;
    std::vector<float> v;
    for (const auto& row : *rows) {
        v = db::embedding_from_bytes(row.embedding);
        const double s = cosine_similarity(q, v);
        if (!(s < min_score)) kept.emplace_back(row.chunk_id, s);
    }
    return kept;
}

void add_vector_hits(const VectorHits& hits, double weight, Candidates& out) {
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const auto& [id, s] : hits) ids.push_back(id);
    out.prefetch_chunks(ids);
    for (const auto& [id, s] : hits) add_vector_hit(out, id, s * weight);
}

}  // namespace

// Word count decides first, so capitals matter only below four words. "HTTP timeout" is Keyword by
// its first word and "ask Ilse" by its second, but "Deploy notes" is Short, because a capital at
// the start of a sentence says little.
QueryClass classify_query(std::string_view query) {
    const auto words = core::split_unicode_whitespace(query);
    if (words.size() >= 9) return QueryClass::Long;
    if (words.size() >= 4) return QueryClass::Medium;
    if (words.empty()) return QueryClass::Short;
    if (all_upper_letters(words[0])) return QueryClass::Keyword;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (begins_upper(words[i])) return QueryClass::Keyword;
    }
    return QueryClass::Short;
}

// Each pair sums to 1. Short, name-like queries lean on matching words, longer ones on meaning.
QueryWeights query_weights(QueryClass c) {
    switch (c) {
        case QueryClass::Keyword:
            return {0.65, 0.35};
        case QueryClass::Short:
            return {0.55, 0.45};
        case QueryClass::Medium:
            return {0.3, 0.7};
        case QueryClass::Long:
            return {0.2, 0.8};
    }
    return {0.55, 0.45};
}

// Narrowest scope first: "u1:agent:a:ctx:c" gives itself, then "u1:agent:a", then "u1". An owner
// without either marker gives only itself.
std::vector<std::string> memory_scope_chain(std::string_view owner) {
    std::vector<std::string> chain{std::string(owner)};
    if (auto at = owner.find(":ctx:"); at != std::string_view::npos) chain.emplace_back(owner.substr(0, at));
    if (auto at = owner.find(":agent:"); at != std::string_view::npos) chain.emplace_back(owner.substr(0, at));
    return chain;
}

// Scales a rank by the best one of its own leg, so ranks from different tables become comparable:
// -3 against a best of 6 gives 0.5. Without a usable best every hit counts as fully relevant,
// which also avoids a division by zero.
double text_relevance(double rank, double best_abs_rank) {
    if (!(best_abs_rank > 0) || !std::isfinite(best_abs_rank)) return 1.0;
    return std::clamp(std::abs(rank) / best_abs_rank, 0.0, 1.0);
}

std::vector<MemoryHit> hybrid_search(const db::Store& store, std::string_view query, std::string_view owner,
                                     const IndexHandle& index, std::size_t limit, double min_score,
                                     const ai::EmbeddingProvider* embedder) {
    if (limit == 0) return {};
    const QueryWeights w = query_weights(classify_query(query));
    // The query's embedding and the vector search run beside the text
    // legs; their hits are added after them, as when the legs ran in turn.
    core::JoinHandle<VectorHits> vector;
    if (embedder) {
        vector = core::spawn_blocking(
            [&] { return vector_hits(store, query, owner, index, limit, min_score, *embedder); }, "memory search");
    }
    // The task borrows this call's arguments: it is waited for on every way out.
    struct WaitOnExit {
        core::JoinHandle<VectorHits>& task;
        ~WaitOnExit() {
            while (task.valid() && !task.wait_for(std::chrono::milliseconds(1000))) {
            }
        }
    } wait_on_exit{vector};
    Candidates candidates(store);
    // Both text legs get the full text weight, so for a Keyword query a memory that leads in both
    // can reach 0.65 + 0.65 = 1.3 before any vector score.
    memory_text_leg(store, query, owner, limit, w.text, candidates);
    chunk_text_leg(store, query, owner, limit, w.text, candidates);
    // Joined only after the text legs, so the hits are added on this thread and Candidates needs
    // no locking.
    if (vector.valid()) add_vector_hits(vector.join(), w.vector, candidates);
    return std::move(candidates).finish(min_score, limit);
}

}  // namespace orvo::agent::memory
