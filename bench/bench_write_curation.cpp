// Write-time curation of a batch of 10 new memories in one owner's scope of
// 10,000 embedded memories (1,536 dimensions, one chunk each), on a real
// migrated database file. Each new memory has one near-duplicate, so every
// item costs a full comparison and one curator call; the curator is a
// provider in the process that answers "keep_both" at once, so the figure is
// the curation's own work (reading the scope's vectors once, comparing,
// loading the pair).
//
// Target: the batch under 200 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "agent/memory/micro_curation.h"
#include "ai/embedding.h"
#include "bench_store.h"
#include "core/channel.h"
#include "db/memory_chunk_queries.h"
#include "db/memory_curation_queries.h"
#include "db/store.h"
#include "db/query_calls.h"

namespace db = orvo::db;
namespace ai = orvo::ai;
namespace mem = orvo::agent::memory;

namespace {

constexpr int k_scope = 10'000;
constexpr int k_batch = 10;
constexpr std::size_t k_dims = 1'536;
constexpr const char* k_owner = "user-1";
constexpr const char* k_model = "bench-embed";

class BenchEmbedder final : public ai::EmbeddingProvider {
public:
    std::string id() const override { return "ollama"; }
    std::string model() const override { return k_model; }
    std::uint32_t dimensions() const override { return k_dims; }
    ai::EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        return std::vector<ai::Embedding>(texts.size(), std::vector<float>(k_dims, 0.01f));
    }
};

class KeepBoth final : public ai::Provider {
public:
    std::string id() const override { return "bench"; }
    std::string name() const override { return "bench"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest&) override {
        auto [tx, rx] = ai::make_stream_channel();
        (void)tx.try_send(ai::StreamEvent::text_delta("{\"action\":\"keep_both\"}"));
        (void)tx.try_send(ai::StreamEvent::done("end_turn"));
        return std::move(rx);
    }
};

class CurationStore {
public:
    CurationStore() {
        std::mt19937 rng(7);
        std::normal_distribution<float> g(0.0f, 1.0f);
        auto conn = db::get_conn(store());
        if (!conn) std::abort();
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) std::abort();
        auto memory = (*conn)->prepare(
            "INSERT INTO memories (namespace, key, value, user_id) VALUES ('tacit/facts', ?1, ?2, ?3)");
        auto chunk = (*conn)->prepare(
            "INSERT INTO memory_chunks (memory_id, chunk_index, text, source, path, model, user_id) "
            "VALUES (?1, 0, ?2, 'memory', '', ?3, ?4)");
        auto embed = (*conn)->prepare(
            "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES (?1, ?2, ?3, ?4)");
        if (!memory || !chunk || !embed) std::abort();
        auto add = [&](const std::string& key, const std::vector<float>& v) {
            const std::string value = "value of " + key;
            if (!memory->bind_params({key, value, k_owner}) || !memory->execute()) std::abort();
            const std::int64_t memory_id = (*conn)->last_insert_rowid();
            if (!chunk->bind_params({memory_id, key + ": " + value, k_model, k_owner}) || !chunk->execute()) {
                std::abort();
            }
            const std::int64_t chunk_id = (*conn)->last_insert_rowid();
            auto bytes = db::embedding_to_bytes(v);
            if (!embed->bind_params({chunk_id, k_model, static_cast<std::int64_t>(k_dims), db::BlobRef{bytes}}) ||
                !embed->execute()) {
                std::abort();
            }
        };
        std::vector<float> v(k_dims);
        for (int i = 0; i < k_scope; ++i) {
            for (auto& x : v) x = g(rng);
            add("fact-" + std::to_string(i), v);
            // The last ten get a near twin: the batch.
            if (i >= k_scope - k_batch) {
                for (auto& x : v) x += 0.1f * g(rng);
                const std::string key = "new-" + std::to_string(i);
                add(key, v);
                batch_.push_back({"tacit/facts", key});
            }
        }
        if (!tx->commit()) std::abort();
        if (!(*conn)->exec_batch("PRAGMA wal_checkpoint(TRUNCATE);")) std::abort();
    }

    const db::Store& store() const { return base_.store(); }
    const std::vector<mem::MemoryKey>& batch() const { return batch_; }

private:
    orvo::bench::BenchStore base_;
    std::vector<mem::MemoryKey> batch_;
};

void BM_WriteCurationBatchOf10In10k(benchmark::State& state) {
    static CurationStore data;
    static BenchEmbedder embedder;
    auto curator = std::make_shared<KeepBoth>();
    for (auto _ : state) {
        mem::micro_curate_memory({.store = &data.store(),
                                  .curator = curator,
                                  .curator_model = "",
                                  .embedder = &embedder,
                                  .batch = data.batch(),
                                  .scope = k_owner});
    }
}
BENCHMARK(BM_WriteCurationBatchOf10In10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reported beside it: reading the scope's 10,010 vectors once, the part of
// the pass that does not depend on the batch size.
void BM_ReadScopeVectors(benchmark::State& state) {
    static CurationStore data;
    for (auto _ : state) {
        auto rows = db::list_scope_vectors(data.store(), k_owner, k_model);
        if (!rows || rows->empty()) std::abort();
        benchmark::DoNotOptimize(rows->data());
    }
}
BENCHMARK(BM_ReadScopeVectors)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
