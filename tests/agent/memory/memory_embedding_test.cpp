// Background memory embedding and the start-up backfill and prewarm,
// against a local embedding service speaking the Ollama and OpenAI-style
// wire formats.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/memory/embedding.h"
#include "agent/memory/embedding_backfill.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/memory/vector_index.h"
#include "ai/embedding.h"
#include "ai/embedding_cache.h"
#include "core/log.h"
#include "db/query_calls.h"
#include "memory_recall_support.h"
#include "support/eventually.h"
#include "support/fake_embedding_server.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using namespace std::chrono_literals;

// The tests store memories, have them embedded directly, by the background embedder or by the
// backfill, and then compare what reached the database, the fake server and the log. A ChunkRow
// joins a chunk with its embedding, and its defaulted equality lets a test show that rows, ids
// included, were left untouched. Embedding sends the text to the server, writes the rows and then
// drops the owner's cached vector index, which the next search or prewarm loads again. That cache
// and the logger are process-wide, so the fixture resets both around each test.
struct ChunkRow {
    std::int64_t id = 0;
    std::int64_t chunk_index = 0;
    std::string text;
    std::string source;
    std::string path;
    std::int64_t start_char = 0;
    std::int64_t end_char = 0;
    std::string model;
    std::int64_t blob_bytes = 0;
    std::int64_t dimensions = 0;

    bool operator==(const ChunkRow&) const = default;
};

using orvo::test::eventually;

class MemoryEmbedding : public test::RecallDb {
protected:
    void SetUp() override {
        RecallDb::SetUp();
        // Tests reuse the owner "alice" and the same model name, so an index left by an earlier
        // test would be found here and hide the rows of this one.
        VectorIndexCache::global().clear();
        // Several tests assert on log lines, so the log goes to a directory of this test, with
        // debug output enabled for the agent.
        core::init_logging({.dir = logs.path(), .filter = "info,orvo_agent=debug", .console = false});
        ollama = std::make_shared<ai::OllamaEmbeddingProvider>(
            ai::new_ollama_embedding_provider(server.base_url(), "nomic-embed-text"));
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so logging leaves the
        // temporary directory while that directory still exists.
        core::init_logging({.dir = {}, .filter = "info", .console = true});
        VectorIndexCache::global().clear();
    }

    std::string log_text() {
        // Flushing first brings lines still held in memory into the file before it is read.
        core::flush_logs();
        return orvo::test::read_file(logs / "orvo.log");
    }

    // The inner join returns a chunk only together with an embedding, so a row found here proves
    // that both were written. A chunk with embeddings of two models would appear twice.
    std::vector<ChunkRow> chunks_of(std::int64_t memory_id) {
        auto rows = db::query_all_on(
            store(),
            "SELECT c.id, c.chunk_index, c.text, c.source, c.path, c.start_char, c.end_char, c.model, "
            "length(e.embedding), e.dimensions FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id "
            "WHERE c.memory_id = ?1 ORDER BY c.chunk_index",
            {memory_id}, [](const db::Row& row) -> db::DbResult<ChunkRow> {
                db::RowReader r(row);
                // Column numbers, the SELECT list and the member order of ChunkRow must stay in
                // step, because the aggregate is filled by position.
                ChunkRow c{r.i64(0), r.i64(1), r.string(2), r.string(3), r.string(4),
                           r.i64(5), r.i64(6), r.string(7), r.i64(8),    r.i64(9)};
                return r.finish(std::move(c));
            });
        // A failed query marks the test as failed and yields an empty list, so callers check the
        // size before they index.
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<ChunkRow>{};
    }

    std::int64_t count(std::string_view sql) {
        auto n = db::query_one_on(store(), sql, {}, [](const db::Row& r) { return r.get_i64(0); });
        // No COUNT can give -1, so a failed query cannot pass for a real number.
        return n ? *n : -1;
    }

    orvo::test::TempDir logs;
    orvo::test::FakeEmbeddingServer server;
    std::shared_ptr<ai::EmbeddingProvider> ollama;
};

TEST_F(MemoryEmbedding, ShortMemoryGivesOneChunkAndOne768FloatEmbedding) {
    const auto id = add_memory("tacit/preferences", "food", "tea", "alice");
    EXPECT_EQ(embed_memories(store(), *ollama, {{"tacit/preferences", "food"}}, "alice"), 1u);
    auto rows = chunks_of(id);
    ASSERT_EQ(rows.size(), 1u);
    // "food: tea" is 4 + 2 + 3 = 9 bytes, hence the span 0 to 9, and 768 floats of 4 bytes make a
    // blob of 3072. The id is copied from the row itself because its value does not matter here.
    EXPECT_EQ(rows[0], (ChunkRow{rows[0].id, 0, "food: tea", "memory", "", 0, 9, "nomic-embed-text", 768 * 4, 768}));
    ASSERT_EQ(server.embedded_batches().size(), 1u);
    // The key is embedded along with the value, so a query can also match on the key.
    EXPECT_EQ(server.embedded_batches()[0], std::vector<std::string>{"food: tea"});
}

TEST_F(MemoryEmbedding, LongMemoryGivesChunksInOrderWithByteOffsets) {
    std::string value;
    // Ten sentences of 42 bytes and 35 of 43 make 1925 bytes, enough to need more than one chunk.
    for (int i = 0; i < 45; ++i) value += "This is sentence number " + std::to_string(i) + " of a long fact. ";
    const auto id = add_memory("tacit/facts", "long", value, "alice");
    embed_memories(store(), *ollama, {{"tacit/facts", "long"}}, "alice");
    auto rows = chunks_of(id);
    ASSERT_GE(rows.size(), 2u);
    // Offsets count from the start of the keyed text, not of the value, so the six bytes of "long:
    // " have to be included.
    const std::string text = "long: " + value;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].chunk_index, static_cast<std::int64_t>(i));
        // The chunk's text needs to lie inside its span rather than equal it, which allows for
        // whitespace trimmed at the edges.
        EXPECT_NE(text.substr(rows[i].start_char, rows[i].end_char - rows[i].start_char).find(rows[i].text),
                  std::string::npos);
    }
    // The last span must reach the end of the text, 6 + 1925 = 1931, so no tail is lost.
    EXPECT_EQ(rows.back().end_char, static_cast<std::int64_t>(text.size()));
}

TEST_F(MemoryEmbedding, ReEmbeddingReplacesRowsAndAFailedRequestKeepsThem) {
    const auto id = add_memory("tacit/facts", "city", "lives in Lyon", "alice");
    embed_memories(store(), *ollama, {{"tacit/facts", "city"}}, "alice");
    ASSERT_EQ(chunks_of(id).size(), 1u);
    // Writing the same key again keeps the memory's id, so chunks_of(id) still finds its rows; the
    // new text is not embedded until the call below.
    ASSERT_TRUE(
        db::upsert_memory(store(), "tacit/facts", "city", "lives in Porto", std::nullopt, std::nullopt, "alice"));
    embed_memories(store(), *ollama, {{"tacit/facts", "city"}}, "alice");
    auto rows = chunks_of(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "city: lives in Porto");
    // Counting the whole table shows that the old chunk was deleted and not just detached from
    // this memory.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memory_chunks"), 1);

    // The service is gone: the rows stay, and the failure is logged.
    auto gone = std::make_shared<ai::OllamaEmbeddingProvider>(
        ai::new_ollama_embedding_provider("http://127.0.0.1:1", "nomic-embed-text"));
    ASSERT_TRUE(
        db::upsert_memory(store(), "tacit/facts", "city", "lives in Oslo", std::nullopt, std::nullopt, "alice"));
    EXPECT_EQ(embed_memories(store(), *gone, {{"tacit/facts", "city"}}, "alice"), 0u);
    // The memory now says Oslo while its chunks still say Porto. Equal ids show that the old rows
    // were never removed and written again, so a failed request costs no searchable data.
    EXPECT_EQ(chunks_of(id), rows);
    const auto text = log_text();
    EXPECT_NE(text.find("failed to embed memory key=city"), std::string::npos) << text;
}

TEST_F(MemoryEmbedding, MissingMemoriesAreSkippedAndTheIndexIsDroppedOnlyAfterAWrite) {
    add_memory("tacit/facts", "a", "alpha", "alice");
    const auto b = add_memory("tacit/facts", "b", "beta", "alice");
    // Nothing is embedded yet, so there is no index to return. The load after the first embedding
    // must still find one, so this miss must not stick.
    ASSERT_TRUE(find_or_load_vector_index(store(), "alice", "nomic-embed-text") == nullptr);
    embed_memories(store(), *ollama, {{"tacit/facts", "a"}}, "alice");
    auto cached = find_or_load_vector_index(store(), "alice", "nomic-embed-text");
    ASSERT_TRUE(cached);
    // Memory b exists but has no embedding, so the index holds one entry.
    EXPECT_EQ(cached->size(), 1u);

    // Nothing written: the cached index stays.
    EXPECT_EQ(embed_memories(store(), *ollama, {{"tacit/facts", "gone"}}, "alice"), 0u);
    // Comparing pointers shows that this is the same index object, not an equal one loaded again.
    EXPECT_EQ(VectorIndexCache::global().lookup("alice", "nomic-embed-text"), cached);
    // The deleted one is skipped, the other embedded, and the index dropped.
    EXPECT_EQ(embed_memories(store(), *ollama, {{"tacit/facts", "gone"}, {"tacit/facts", "b"}}, "alice"), 1u);
    EXPECT_EQ(chunks_of(b).size(), 1u);
    // The cached index knows only a, so keeping it would hide b from vector search; the next load
    // reads both.
    EXPECT_FALSE(VectorIndexCache::global().lookup("alice", "nomic-embed-text"));
}

TEST_F(MemoryEmbedding, AFactEmbeddedInTheBackgroundIsRecalledByMeaning) {
    // The gateway route: OpenAI-style /v1/embeddings, 1536 floats, through
    // the embedding cache.
    auto gateway = std::make_shared<ai::CachedEmbeddingProvider>(
        std::make_shared<ai::OpenAIEmbeddingProvider>(
            ai::new_ravik_embedding_provider("key", server.base_url(), "bot-1")),
        store_handle());
    const auto id = add_memory("tacit/preferences", "pet", "Maple is a ginger cat who sleeps on the piano", "alice");
    MemoryEmbedder embedder(store_handle(), gateway);
    embedder.embed_one("tacit/preferences", "pet", "alice");
    // embed_one hands the work to the background, so the rows are polled for instead of read at
    // once.
    ASSERT_TRUE(eventually([&] { return chunks_of(id).size() == 1; }));
    EXPECT_EQ(chunks_of(id)[0].blob_bytes, 1536 * 4);

    MemorySearchAdapter adapter(store_handle(), gateway);
    // No word of the query is in the fact's text but "ginger" and "piano":
    // the full-text legs find nothing for the first query, the vectors do.
    auto hits = adapter.search("which animal naps near musical instruments ginger piano", "alice", 10, 0.0);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].memory_id, id);
    EXPECT_EQ(hits[0].value, "Maple is a ginger cat who sleeps on the piano");
    // The index is cached under the gateway's model name, separate from one built for the same
    // owner with another model.
    EXPECT_TRUE(VectorIndexCache::global().lookup("alice", "orvoloop/orvo-embed-small"));
    const auto req = server.requests().back();
    EXPECT_EQ(req.target, "/v1/embeddings");
    // The bot id given to the provider must arrive as a header; value_or turns a missing header
    // into a plain mismatch.
    EXPECT_EQ(req.headers.get("X-Bot-ID").value_or(""), "bot-1");
}

TEST_F(MemoryEmbedding, BackfillGoesInBatchesOf16ThenPrewarmsTheIndex) {
    for (int i = 0; i < 40; ++i)
        add_memory("tacit/facts", "k" + std::to_string(i), "value " + std::to_string(i), "alice");
    // One memory of another owner already embedded: not listed, but prewarmed.
    add_memory("tacit/facts", "done", "embedded before", "bob");
    embed_memories(store(), *ollama, {{"tacit/facts", "done"}}, "bob");
    // Embedding bob's memory has already produced a request, so the positions below are counted
    // from here.
    const auto before = server.embedded_batches().size();

    // The long pause makes batches stand out in the request times; the checks accept 900 ms to
    // leave some slack for timing.
    const BackfillOptions options{.batch_size = 16, .pause = 1000ms};
    prewarm_memory_index(store(), *ollama, options);

    const auto batches = server.embedded_batches();
    const auto times = server.batch_times();
    ASSERT_EQ(batches.size(), before + 40 + 1);  // one request per memory, then the warm-up
    // Requests of one batch follow each other; a pause separates batches.
    std::vector<int> groups{1};
    // The first request is already counted in groups, so the loop starts at the second and
    // compares each with the one before it. Forty memories in batches of 16 give 16, 16 and 8.
    for (std::size_t i = before + 1; i < before + 40; ++i) {
        if (times[i] - times[i - 1] >= 900ms) {
            groups.push_back(1);
        } else {
            ++groups.back();
        }
    }
    EXPECT_EQ(groups, (std::vector<int>{16, 16, 8}));
    EXPECT_EQ(batches.back().size(), 1u);
    // Finding the prefix at position 0 is a starts-with test; the rest of the warm-up text is left
    // open.
    EXPECT_EQ(batches.back()[0].rfind("orvo boot warmup ", 0), 0u);
    EXPECT_GE(times.back() - times[before + 39], 900ms);  // the pause after the last batch too
    // Forty memories of alice and one of bob; the warm-up text is embedded without being stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memory_embeddings"), 41);

    const auto text = log_text();
    const auto start = text.find("embedding backfill starting count=40");
    const auto done = text.find("embedding backfill complete count=40");
    // One index for each owner with embeddings, bob included, although the backfill had nothing to
    // do for him.
    const auto warm = text.find("vector index prewarm complete indexes=2");
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(done, std::string::npos) << text;
    ASSERT_NE(warm, std::string::npos) << text;
    EXPECT_LT(start, done);
    EXPECT_LT(done, warm);
    EXPECT_TRUE(VectorIndexCache::global().lookup("alice", "nomic-embed-text"));
    EXPECT_TRUE(VectorIndexCache::global().lookup("bob", "nomic-embed-text"));
    // The test passes its own pause, so the defaults are checked separately.
    EXPECT_EQ(BackfillOptions{}.batch_size, 16u);
    EXPECT_EQ(BackfillOptions{}.pause, 500ms);
}

TEST_F(MemoryEmbedding, BackfillListsMemoriesWithoutAnEmbeddingOfTheCurrentModel) {
    const auto id = add_memory("tacit/facts", "old", "embedded by another model", "alice");
    // The memory already has a chunk and an eight-float embedding, but under another model name.
    // Vectors of different models cannot be compared, so it still counts as not embedded.
    add_embedding(add_chunk(id, "old: embedded by another model", "alice", "memory", "old-model"),
                  std::vector<float>(8, 1.0f), "old-model");
    EXPECT_EQ(backfill_memory_embeddings(store(), *ollama, {.batch_size = 16, .pause = 0ms}), 1u);
    auto rows = chunks_of(id);
    // The new chunk takes the old one's place, so the memory does not appear twice in the joined
    // rows.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].model, "nomic-embed-text");
    // Nothing left to do the second time: no log line, no request.
    const auto requests = server.embedded_batches().size();
    EXPECT_EQ(backfill_memory_embeddings(store(), *ollama, {.batch_size = 16, .pause = 0ms}), 0u);
    EXPECT_EQ(server.embedded_batches().size(), requests);
}

TEST_F(MemoryEmbedding, AnUnreachableEmbedderKeepsOldChunksAndTheTextLegsStillAnswer) {
    const auto kept = add_memory("tacit/facts", "boat", "owns a small sailing boat", "alice");
    embed_memories(store(), *ollama, {{"tacit/facts", "boat"}}, "alice");
    add_memory("tacit/facts", "new", "a new fact about sailing", "alice");
    auto gone = std::make_shared<ai::OllamaEmbeddingProvider>(
        ai::new_ollama_embedding_provider("http://127.0.0.1:1", "nomic-embed-text"));
    // Neither the failed backfill of "new" nor the failed warm-up stops the prewarm: it still
    // loads the index from the stored vector of "boat", which gives indexes=1.
    prewarm_memory_index(store(), *gone, {.batch_size = 16, .pause = 0ms});
    EXPECT_EQ(chunks_of(kept).size(), 1u);
    const auto text = log_text();
    EXPECT_NE(text.find("failed to embed memory key=new"), std::string::npos) << text;
    EXPECT_NE(text.find("embedding provider warmup failed"), std::string::npos) << text;
    EXPECT_NE(text.find("vector index prewarm complete indexes=1"), std::string::npos) << text;

    MemorySearchAdapter adapter(store_handle(), gone);
    auto hits = adapter.search("sailing", "alice", 10, 0.0);
    // "new" has no embedding and the query cannot be embedded either, so both hits come from the
    // text search.
    ASSERT_EQ(hits.size(), 2u);
    // The log is read again because the earlier copy was taken before the search.
    EXPECT_NE(log_text().find("vector search embedding failed, using text-only"), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent::memory
