// The memory search over one owner with 100,000 facts, each with one chunk
// and a 1,536-dimension embedding around one of 200 cluster centres, on a
// real migrated database file; query vectors come from an embedder in the
// process (no network).
//
// Targets: the hybrid search (three legs, cached index) median under 10 ms;
// recall@10 of the vector leg against the exact cosine scan at least 0.95.
// Reported beside them: the index build time and memory, each leg's time,
// and a query of five common words, for which full text ranks every match.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/memory/hybrid_search.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/memory/vector_index.h"
#include "ai/embedding.h"
#include "bench_store.h"
#include "db/memory_chunk_queries.h"
#include "db/store.h"

namespace db = orvo::db;
namespace mem = orvo::agent::memory;

namespace {

// Fills a database with clustered facts once, then times the memory search as a whole and leg by
// leg, and measures how many exact neighbours the index finds. fixture() owns the store and
// queries() derives its query vectors from the same cluster centres, so the first use of either
// pays for the fill. The benchmarks choose a leg by what they pass: words that no fact holds leave
// only vectors to match, and a null index or embedder takes the index or the vectors out.
constexpr int k_facts = 100'000;
constexpr std::size_t k_dims = 1'536;
constexpr int k_clusters = 200;
constexpr const char* k_owner = "user-1";
constexpr const char* k_model = "bench-embed";

// Ten words every fact has a few of, and rarer ones that name the cluster.
const char* const k_common[] = {"the",     "user",    "likes", "prefers", "often",
                                "weekend", "morning", "with",  "and",     "about"};

// rare_word(12, 3) is "topic12w3". The facts use j from 0 to 19, which gives 4,000 such words over
// the 200 clusters.
std::string rare_word(int cluster, int j) { return "topic" + std::to_string(cluster) + "w" + std::to_string(j); }

class BenchEmbedder final : public orvo::ai::EmbeddingProvider {
public:
    std::string id() const override { return "ollama"; }
    std::string model() const override { return k_model; }
    std::uint32_t dimensions() const override { return k_dims; }
    orvo::ai::EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        std::vector<orvo::ai::Embedding> out;
        for (const auto& t : texts) {
            auto it = table.find(t);
            // A text without an entry gets the same small value in all dimensions, which keeps its
            // length above zero, so a cosine is defined.
            out.push_back(it != table.end() ? it->second : std::vector<float>(k_dims, 0.01f));
        }
        return out;
    }
    // Filled by queries() with one vector per query text; embed() only looks texts up.
    std::map<std::string, std::vector<float>> table;
};

class SearchStore {
public:
    SearchStore() { fill(); }

    const db::Store& store() const { return base_.store(); }
    const std::shared_ptr<db::Store>& handle() const { return base_.handle(); }
    std::int64_t memory_of(std::int64_t chunk_id) const { return chunk_memory_.at(chunk_id); }

    // Adds Gaussian noise to a centre. The centres have unit variance per dimension, so with a
    // spread of 0.8 two points of one cluster have a cosine near 1 / 1.64 = 0.61, and points of
    // different clusters one near 0.
    std::vector<float> near_centre(int cluster, std::mt19937& rng, float spread) const {
        std::normal_distribution<float> g(0.0f, 1.0f);
        std::vector<float> v(k_dims);
        // The centres lie one after another in a flat array: cluster 2, dimension 5 is at 2 ×
        // 1,536 + 5 = 3,077.
        for (std::size_t d = 0; d < k_dims; ++d) v[d] = centres_[cluster * k_dims + d] + spread * g(rng);
        return v;
    }

private:
    void fill() {
        // A fixed seed, so each run searches the same facts and vectors.
        std::mt19937 rng(42);
        std::normal_distribution<float> g(0.0f, 1.0f);
        centres_.resize(static_cast<std::size_t>(k_clusters) * k_dims);
        for (auto& x : centres_) x = g(rng);
        auto conn = db::get_conn(store());
        if (!conn) std::abort();
        // One transaction around the 300,000 inserts; committing each row by itself would make the
        // fill far slower.
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) std::abort();
        // The three statements are prepared once and bound again for every fact.
        auto memory = (*conn)->prepare(
            "INSERT INTO memories (namespace, key, value, user_id) VALUES ('tacit/facts', ?1, ?2, ?3)");
        auto chunk = (*conn)->prepare(
            "INSERT INTO memory_chunks (memory_id, chunk_index, text, source, path, model, user_id) "
            "VALUES (?1, 0, ?2, 'memory', '', ?3, ?4)");
        auto embed = (*conn)->prepare(
            "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES (?1, ?2, ?3, ?4)");
        if (!memory || !chunk || !embed) std::abort();
        // Both bounds are inclusive, so 0 to 9 covers the ten entries of k_common and must follow
        // any change to that list.
        std::uniform_int_distribution<int> pick_cluster(0, k_clusters - 1), pick_common(0, 9), pick_rare(0, 19);
        for (int i = 0; i < k_facts; ++i) {
            const int c = pick_cluster(rng);
            const std::string key = "fact-" + std::to_string(i);
            std::string value;
            for (int w = 0; w < 6; ++w) value += std::string(k_common[pick_common(rng)]) + " ";
            value += rare_word(c, pick_rare(rng)) + " " + rare_word(c, pick_rare(rng));
            const std::string text = key + ": " + value;
            if (!memory->bind_params({key, value, k_owner}) || !memory->execute()) std::abort();
            // Read right after the insert, because the next insert on this connection replaces the
            // value.
            const std::int64_t memory_id = (*conn)->last_insert_rowid();
            if (!chunk->bind_params({memory_id, text, k_model, k_owner}) || !chunk->execute()) std::abort();
            const std::int64_t chunk_id = (*conn)->last_insert_rowid();
            // Stored embeddings are identified by chunk and search hits by memory, so the recall
            // benchmark needs this map to compare them.
            chunk_memory_[chunk_id] = memory_id;
            // Held in a named variable so that the bytes are still there when the statement
            // executes.
            auto bytes = db::embedding_to_bytes(near_centre(c, rng, 0.8f));
            if (!embed->bind_params({chunk_id, k_model, static_cast<std::int64_t>(k_dims), db::BlobRef{bytes}}) ||
                !embed->execute()) {
                std::abort();
            }
        }
        if (!tx->commit()) std::abort();
        // Moves the pages from the write-ahead log into the database file and empties the log, so
        // searches do not read through a log as large as the fill.
        if (!(*conn)->exec_batch("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
    }

    orvo::bench::BenchStore base_;
    std::vector<float> centres_;
    std::map<std::int64_t, std::int64_t> chunk_memory_;
};

SearchStore& fixture() {
    static SearchStore s;
    return s;
}

// Queries of words no fact holds (only the vector leg answers), and
// realistic ones naming a cluster's rare words. A question with words that
// most facts hold ("the", "user") makes full text rank every match: that is
// the five-common-words case, reported on its own.
struct Queries {
    std::vector<std::string> vector_only;
    std::vector<std::string> realistic;
    std::shared_ptr<BenchEmbedder> embedder = std::make_shared<BenchEmbedder>();
};

Queries& queries() {
    static Queries q = [] {
        Queries out;
        std::mt19937 rng(9);
        for (int i = 0; i < 50; ++i) {
            // 37 and 200 share no factor, so the 50 queries go to 50 different clusters: i = 6
            // gives 222 % 200 = 22.
            const int c = (i * 37) % k_clusters;
            const std::string vq = "zq" + std::to_string(i) + " xv yk wj pf";
            out.vector_only.push_back(vq);
            // Drawn like a fact of cluster c, so its nearest neighbours are among the roughly 500
            // facts of that cluster.
            out.embedder->table[vq] = fixture().near_centre(c, rng, 0.8f);
            // Words of the question that no fact holds, and two that name the cluster.
            const std::string rq = "which hobby relates to " + rare_word(c, 3) + " or " + rare_word(c, 7);
            out.realistic.push_back(rq);
            // A separate draw around the same centre, so words and vector point to the same
            // cluster.
            out.embedder->table[rq] = fixture().near_centre(c, rng, 0.8f);
        }
        return out;
    }();
    return q;
}

mem::IndexHandle cached_index() { return mem::find_or_load_vector_index(fixture().store(), k_owner, k_model); }

void BM_IndexBuild(benchmark::State& state) {
    const auto& store = fixture().store();  // filled before the timing starts
    std::size_t bytes = 0, size = 0;
    for (auto _ : state) {
        auto idx = mem::load_vector_index(store, k_owner, k_model);
        if (!idx) {
            state.SkipWithError("no index");
            break;
        }
        bytes = idx->memory_bytes();
        size = idx->size();
    }
    state.counters["vectors"] = static_cast<double>(size);
    state.counters["index_MiB"] = static_cast<double>(bytes) / (1 << 20);
    // The same vectors as plain 32-bit floats, for comparison with index_MiB: 100,000 × 1,536 × 4
    // bytes is about 586 MiB.
    state.counters["f32_MiB"] = static_cast<double>(size * k_dims * 4) / (1 << 20);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HybridSearch(benchmark::State& state) {
    auto& q = queries();
    mem::MemorySearchAdapter adapter(fixture().handle(), q.embedder);
    (void)cached_index();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        // There are 50 realistic queries and 50 iterations, so each repetition asks every query
        // once.
        auto r = adapter.search(q.realistic[i++ % q.realistic.size()], k_owner, 10, 0.0);
        hits += r.size();
    }
    // The library divides this by the iterations, so it shows the mean number of hits per query.
    state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HybridSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        // Copied because the argument is const. v has one time per repetition, already averaged
        // over its 50 queries, so this is the median of five averages.
        auto s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    });

void BM_VectorLegWithIndex(benchmark::State& state) {
    auto& q = queries();
    auto index = cached_index();
    std::size_t i = 0;
    for (auto _ : state) {
        // The query words occur in no fact, so the hits come from the vectors.
        auto r = mem::hybrid_search(fixture().store(), q.vector_only[i++ % q.vector_only.size()], k_owner, index, 10,
                                    0.0, q.embedder.get());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_VectorLegWithIndex)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_IndexScanOnly(benchmark::State& state) {
    auto& q = queries();
    auto index = cached_index();
    std::size_t i = 0;
    for (auto _ : state) {
        // Goes to the index directly with the stored query vector, leaving out embedding, text
        // search and merging.
        auto r = index->search(q.embedder->table[q.vector_only[i++ % q.vector_only.size()]], 120);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetLabel(std::string(mem::VectorIndex::kernel_name()));
}
BENCHMARK(BM_IndexScanOnly)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ExactScan(benchmark::State& state) {
    auto& q = queries();
    std::size_t i = 0;
    for (auto _ : state) {
        // The same call as in BM_VectorLegWithIndex but with a null index. The embedder is still
        // passed, so there is a query vector to compare with.
        auto r = mem::hybrid_search(fixture().store(), q.vector_only[i++ % q.vector_only.size()], k_owner, nullptr, 10,
                                    0.0, q.embedder.get());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_ExactScan)->Unit(benchmark::kMillisecond)->Iterations(1);

// The vector leg through the index (its best candidates re-scored) against
// the exact cosine top 10 of every stored vector, computed here directly.
void BM_VectorLegRecallAt10(benchmark::State& state) {
    auto& q = queries();
    auto index = cached_index();
    // Loaded before the loop and reused for all queries; the store does not change during the
    // benchmarks.
    auto rows = db::list_chunk_embeddings(fixture().store(), k_owner, k_model);
    if (!rows) {
        state.SkipWithError("no rows");
        return;
    }
    std::vector<float> v;
    double found = 0, total = 0;
    for (auto _ : state) {
        for (const auto& text : q.vector_only) {
            const auto& qv = q.embedder->table[text];
            std::vector<std::pair<double, std::int64_t>> exact;
            exact.reserve(rows->size());
            for (const auto& row : *rows) {
                v = db::embedding_from_bytes(row.embedding);
                // The similarity comes first in the pair, so sorting with greater puts the closest
                // first, and equal ones are ordered by memory id.
                exact.push_back({mem::cosine_similarity(qv, v), fixture().memory_of(row.chunk_id)});
            }
            // Only the first ten need their order. This requires at least ten rows, which the
            // 100,000 facts provide.
            std::partial_sort(exact.begin(), exact.begin() + 10, exact.end(), std::greater<>());
            std::set<std::int64_t> truth;
            for (int i = 0; i < 10; ++i) truth.insert(exact[i].second);
            auto approx = mem::hybrid_search(fixture().store(), text, k_owner, index, 10, 0.0, q.embedder.get());
            for (const auto& h : approx) found += truth.count(*h.memory_id);
            // Ten per query even if the search returns fewer, so missing hits lower the recall.
            // Over 50 queries total is 500, and 480 found would give 0.96.
            total += 10;
        }
    }
    state.counters["recall_at_10"] = total > 0 ? found / total : 0;
}
BENCHMARK(BM_VectorLegRecallAt10)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemoryTextLeg(benchmark::State& state) {
    auto& q = queries();
    std::size_t i = 0;
    for (auto _ : state) {
        // Calls the full-text query over memories by itself, to show its share of the text legs.
        auto r = db::search_memories_fts(fixture().store(), q.realistic[i++ % q.realistic.size()], {k_owner}, 30);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MemoryTextLeg)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_TextLegsOnly(benchmark::State& state) {
    auto& q = queries();
    std::size_t i = 0;
    for (auto _ : state) {
        // Without an embedder there is no query vector, so text matching alone answers.
        auto r = mem::hybrid_search(fixture().store(), q.realistic[i++ % q.realistic.size()], k_owner, nullptr, 10, 0.0,
                                    nullptr);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_TextLegsOnly)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_HybridSearchFiveCommonWords(benchmark::State& state) {
    auto& q = queries();
    mem::MemorySearchAdapter adapter(fixture().handle(), q.embedder);
    (void)cached_index();
    for (auto _ : state) {
        // All five words are in k_common, so a large part of the facts match. The embedder has no
        // entry for this text and returns its constant vector.
        auto r = adapter.search("the user likes weekend morning", k_owner, 10, 0.0);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_HybridSearchFiveCommonWords)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
