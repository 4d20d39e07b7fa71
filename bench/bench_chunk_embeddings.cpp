// The bulk read behind the memory vector index: every embedding of one
// owner and model, 100,000 vectors of 1,536 dimensions (614 MB of blobs), on
// a real migrated database file. Other owners and another model share the
// tables so that the read has to filter.
//
// Target: one full read under 1 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_store.h"
#include "db/memory_chunk_queries.h"
#include "db/store.h"

namespace db = orvo::db;

namespace {

constexpr int k_vectors = 100'000;
constexpr int k_dimensions = 1'536;
constexpr int k_other_vectors = 5'000;  // of another owner and of another model
constexpr const char* k_owner = "user-1";
constexpr const char* k_model = "text-embedding-3-small";

class EmbeddingStore {
public:
    EmbeddingStore() {
        fill();
    }

    const db::Store& store() const { return base_.store(); }

private:
    void fill() {
        auto conn = db::get_conn(store());
        if (!conn) std::abort();
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) std::abort();
        auto chunk = (*conn)->prepare(
            "INSERT INTO memory_chunks (chunk_index, text, source, path, model, user_id) "
            "VALUES (?1, 'chunk text', 'session', '', ?2, ?3)");
        auto embed = (*conn)->prepare(
            "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES (?1, ?2, ?3, ?4)");
        if (!chunk || !embed) std::abort();
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> v(k_dimensions);
        auto add = [&](int i, const char* owner, const char* model) {
            for (auto& x : v) x = dist(rng);
            auto bytes = db::embedding_to_bytes(v);
            if (!chunk->bind_params({i, model, owner}) || !chunk->execute()) std::abort();
            std::int64_t id = (*conn)->last_insert_rowid();
            if (!embed->bind_params({id, model, k_dimensions, db::BlobRef{bytes}}) || !embed->execute()) std::abort();
        };
        for (int i = 0; i < k_vectors; ++i) add(i, k_owner, k_model);
        for (int i = 0; i < k_other_vectors; ++i) add(i, "user-2", k_model);
        for (int i = 0; i < k_other_vectors; ++i) add(i, k_owner, "other-model");
        if (!tx->commit()) std::abort();
        // Filled in one transaction, every page of the file also sits in the
        // write-ahead log. A store in use reaches the read with its log
        // checkpointed (every 1,000 pages), so bring the file to that state;
        // otherwise each page is looked up in the log index and read with a
        // pread from the log instead of through the memory map.
        if (!(*conn)->exec_batch("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
    }

    orvo::bench::BenchStore base_;
};

EmbeddingStore& fixture() {
    static EmbeddingStore s;
    return s;
}

void BM_ListChunkEmbeddings(benchmark::State& state) {
    auto& s = fixture();
    for (auto _ : state) {
        auto list = db::list_chunk_embeddings(s.store(), k_owner, k_model);
        if (!list || list->size() != static_cast<std::size_t>(k_vectors)) {
            state.SkipWithError("wrong result");
            break;
        }
        benchmark::DoNotOptimize(list->data());
    }
    state.SetItemsProcessed(state.iterations() * k_vectors);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(k_vectors) * k_dimensions * 4);
}
BENCHMARK(BM_ListChunkEmbeddings)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
