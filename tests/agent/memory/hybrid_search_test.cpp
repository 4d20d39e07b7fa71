/*
 * Checks how memory search turns a query into scored hits. The query's class chooses the weights
 * of text and vector matches; then full text over memories (leg 1), full text over chunks (leg 2)
 * and vector similarity over chunk embeddings (leg 3) add their shares to one candidate per
 * memory. The fixture tests store rows, search through the adapter and compare scores with sums
 * worked out by hand, using an embedder whose vectors are known. The vector index cache is shared
 * by the whole process, so the fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "agent/memory/hybrid_search.h"
#include "agent/memory/memory_search_adapter.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "db/query_calls.h"
#include "memory_recall_support.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using test::RecallDb;
using test::unit_axis;

// An embedder in the process: each text known to the table gets its vector,
// every other text the first axis; it can be told to fail.
class TableEmbedder final : public ai::EmbeddingProvider {
public:
    explicit TableEmbedder(std::size_t dim) : dim_(dim) {}
    std::string id() const override { return "ollama"; }
    // The index test loads its index under this same model name, so the two must change together.
    std::string model() const override { return "m"; }
    std::uint32_t dimensions() const override { return static_cast<std::uint32_t>(dim_); }
    // A call is counted before the failure check, so failed calls count too. The result holds one
    // vector per text, in the order of the input.
    ai::EmbeddingResult embed(const std::vector<std::string>& texts) const override {
        ++calls;
        if (fail) return std::unexpected(ai::ProviderError::request("connection refused"));
        std::vector<ai::Embedding> out;
        std::lock_guard lk(mu);
        for (const auto& t : texts) {
            auto it = table.find(t);
            // Tests rely on this default: a query missing from the table lies on the first axis,
            // so a stored vector's cosine with it follows from that vector alone.
            out.push_back(it != table.end() ? it->second : unit_axis(dim_, 0));
        }
        return out;
    }

    mutable std::mutex mu;
    std::map<std::string, std::vector<float>> table;
    mutable std::atomic<int> calls{0};
    std::atomic<bool> fail{false};

private:
    std::size_t dim_;
};

// Up to three words are Short, four to eight Medium, nine or more Long, unless a capital makes the
// query Keyword. That takes a word all in capitals, like "NASA", or a capitalised word after the
// first, like "Paris". A capital on the first word alone proves nothing, and neither a lone "I"
// nor "AI2" with its digit counts.
TEST(QueryClass, ByWordsAndCapitals) {
    struct Case {
        const char* query;
        QueryClass cls;
    };
    const Case cases[] = {
        {"favourite coffee order", QueryClass::Short},
        {"NASA launch", QueryClass::Keyword},
        {"trip to Paris", QueryClass::Keyword},
        {"Hello world", QueryClass::Short},
        {"I", QueryClass::Short},
        {"AI2 roadmap", QueryClass::Short},
        {"", QueryClass::Short},
        {" \t\n", QueryClass::Short},
        {"\xC3\x89T\xC3\x89 plans", QueryClass::Keyword},  // "ÉTÉ": Unicode upper case
        {"what do I like", QueryClass::Medium},
        {"one two three four five six seven eight", QueryClass::Medium},
        {"what was the name of the restaurant we liked?", QueryClass::Long},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_query(c.query), c.cls) << c.query;
    EXPECT_DOUBLE_EQ(query_weights(QueryClass::Keyword).text, 0.65);
    EXPECT_DOUBLE_EQ(query_weights(QueryClass::Long).vector, 0.8);
}

// The chain runs from the narrowest scope to the user, first dropping the ":ctx:" part and then
// the ":agent:" part. The cut is made at the first ":ctx:", so "alice:ctx:x:ctx:y" goes straight
// to "alice" with no step at "alice:ctx:x".
TEST(MemoryScopeChain, ParentScopesInOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(memory_scope_chain("alice"), V{"alice"});
    EXPECT_EQ(memory_scope_chain("alice:agent:bot1:ctx:chan9"),
              (V{"alice:agent:bot1:ctx:chan9", "alice:agent:bot1", "alice"}));
    EXPECT_EQ(memory_scope_chain("alice:ctx:x:ctx:y"), (V{"alice:ctx:x:ctx:y", "alice"}));
    EXPECT_EQ(memory_scope_chain("alice:agent:b"), (V{"alice:agent:b", "alice"}));
}

// FTS5 ranks are negative, and a stronger match is further below zero. Relevance is the size of
// the rank divided by the best size in the leg, so -1.5 against 6.0 gives 0.25. A best of zero
// must still give 1.0 rather than a division by zero.
TEST(TextRelevance, TheBestHitOfALegScoresOne) {
    EXPECT_DOUBLE_EQ(text_relevance(-6.0, 6.0), 1.0);
    EXPECT_DOUBLE_EQ(text_relevance(-1.5, 6.0), 0.25);
    EXPECT_DOUBLE_EQ(text_relevance(-1e-6, 0.0), 1.0);
    EXPECT_GT(text_relevance(-5.0, 5.0), text_relevance(-0.5, 5.0));  // stronger matches weigh more
}

class HybridSearch : public RecallDb {
protected:
    void SetUp() override {
        RecallDb::SetUp();
        // An index cached by an earlier test would answer with that test's vectors, so the cache
        // is emptied before any row is added.
        VectorIndexCache::global().clear();
        embedder = std::make_shared<TableEmbedder>(8);
    }
    void TearDown() override { VectorIndexCache::global().clear(); }

    std::vector<MemoryHit> search(std::string_view q, std::string_view owner, std::size_t limit, double min_score,
                                  bool with_embedder = true) {
        // Without an embedder the adapter has no query vector, which leaves the two text legs.
        MemorySearchAdapter adapter(store_handle(), with_embedder ? embedder : nullptr);
        return adapter.search(q, owner, limit, min_score);
    }

    // FTS5 ranks of the query's matches among the memories, by memory id.
    std::map<std::int64_t, double> memory_ranks(std::string_view q) {
        // The ranks depend on the stored texts, so the expected scores are derived from them
        // instead of being written as constants.
        auto hits = db::search_memories_fts(store(), q, {"alice"}, 100);
        EXPECT_TRUE(hits);
        std::map<std::int64_t, double> out;
        for (const auto& h : *hits) out[h.memory_id] = h.rank;
        return out;
    }

    std::shared_ptr<TableEmbedder> embedder;
};

TEST_F(HybridSearch, CoffeeExampleAddsTheTextAndVectorLegs) {
    const auto id = add_memory("tacit/preferences", "coffee", "favourite coffee order is a flat white", "alice");
    // Its chunk holds none of the query's words, so only legs 1 and 3 find it.
    add_embedding(add_chunk(id, "zz yy", "alice"), unit_axis(8, 0, 0.75f));  // cosine 0.8 with the first axis
    auto hits = search("favourite coffee order", "alice", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory_id, id);
    EXPECT_EQ(hits[0].key, "coffee");
    EXPECT_EQ(hits[0].namespace_, "tacit/preferences");
    EXPECT_NEAR(hits[0].score, 0.55 * 1.0 + 0.45 * 0.8, 1e-9);  // 0.91
}

TEST_F(HybridSearch, NasaExampleWeakTextHitIsDroppedByTheDefaultMinimumOnly) {
    const auto strong =
        add_memory("tacit/facts", "space", "NASA launch NASA launch schedule for the NASA launch", "alice");
    // This text holds "launch" but not "NASA", so it also shows that one matching word is enough
    // for a hit.
    const auto weak = add_memory("tacit/facts", "news",
                                 "a long note about many things, one of them a launch of "
                                 "something somewhere at some point in some year",
                                 "alice");
    const auto ranks = memory_ranks("NASA launch");
    ASSERT_EQ(ranks.size(), 2u);
    // "NASA" makes the query Keyword, with text weight 0.65. The strong memory has the best rank
    // and scores the full 0.65; the weak one gets its share of that by the ratio of the ranks.
    const double expected_weak = 0.65 * std::abs(ranks.at(weak)) / std::abs(ranks.at(strong));
    ASSERT_LT(expected_weak, 0.3);  // the case the example is about

    auto dropped = search("NASA launch", "alice", 10, k_default_min_score, false);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].memory_id, strong);
    EXPECT_NEAR(dropped[0].score, 0.65, 1e-9);

    auto kept = search("NASA launch", "alice", 10, 0.0, false);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].memory_id, strong);
    EXPECT_EQ(kept[1].memory_id, weak);
    EXPECT_NEAR(kept[1].score, expected_weak, 1e-9);
}

TEST_F(HybridSearch, AVectorSimilarityBelowTheMinimumAddsNothing) {
    const auto id = add_memory("tacit/preferences", "tea", "green tea in the morning", "alice");
    // The second component is sqrt(16 - 1), so the vector's length is 4 and its cosine 1 / 4.
    add_embedding(add_chunk(id, "zz", "alice"), unit_axis(8, 0, std::sqrt(1 / 0.0625f - 1)));  // cosine 0.25
    auto hits = search("green tea", "alice", 10, 0.3);
    ASSERT_EQ(hits.size(), 1u);
    // The minimum applies to the cosine itself, before weighting: 0.25 is under 0.3 and adds
    // nothing. Had it counted, the score would be 0.55 + 0.45 * 0.25 = 0.6625.
    EXPECT_NEAR(hits[0].score, 0.55, 1e-9);
}

// A chunk tied to no memory cannot merge into a candidate, so it is returned with its own text as
// the value and a fixed key. Text matches from a session weigh 0.6 of the usual, here 0.55 * 0.6 =
// 0.33.
TEST_F(HybridSearch, TranscriptChunkIsAHitOfItsOwn) {
    add_chunk(std::nullopt, "we talked about the lighthouse trip", "alice", "session");
    auto hits = search("lighthouse trip", "alice", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0],
              (MemoryHit{std::nullopt, "session_chunk", "we talked about the lighthouse trip", "session", 0.55 * 0.6}));
}

TEST_F(HybridSearch, LegsMergeIntoOneCandidatePerMemory) {
    const auto id = add_memory("tacit/preferences", "bike", "rides a red bike", "alice");
    add_chunk(id, "bike: rides a red bike", "alice");                    // leg 2 finds it too
    add_embedding(add_chunk(id, "zz", "alice"), unit_axis(8, 0));        // cosine 1
    add_embedding(add_chunk(id, "yy", "alice"), unit_axis(8, 0, 1.0f));  // cosine 0.7071
    auto hits = search("red bike", "alice", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    // Both text legs add their full 0.55 and each embedded chunk adds its own share, about 1.868
    // in total. Scores are therefore sums that can exceed 1, and a memory with several matching
    // chunks rises.
    EXPECT_NEAR(hits[0].score, 0.55 + 0.55 + 0.45 * (1.0 + std::sqrt(0.5)), 1e-6);
}

TEST_F(HybridSearch, AChunkWhoseMemoryIsGoneComesBackAsUnknown) {
    {
        auto conn = db::get_conn(store());
        ASSERT_TRUE(conn);
        // SQLite keeps this setting per connection, so the insert has to use the same one, and
        // enforcement is switched back on before the connection is let go.
        ASSERT_TRUE((*conn)->exec_batch("PRAGMA foreign_keys = OFF"));
        ASSERT_TRUE((*conn)->execute(
            "INSERT INTO memory_chunks (memory_id, chunk_index, text, source, user_id) VALUES (4242, 0, "
            "'orphaned walrus fact', 'memory', 'alice')"));
        ASSERT_TRUE((*conn)->exec_batch("PRAGMA foreign_keys = ON"));
    }
    auto hits = search("walrus", "alice", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory_id, 4242);
    // The memory's key and namespace cannot be looked up, so placeholders stand in for them, while
    // the id and text come from the chunk row.
    EXPECT_EQ(hits[0].key, "chunk");
    EXPECT_EQ(hits[0].namespace_, "unknown");
    EXPECT_EQ(hits[0].value, "orphaned walrus fact");
}

TEST_F(HybridSearch, LimitZeroSearchesNothing) {
    add_memory("tacit/facts", "x", "anything at all", "alice");
    EXPECT_TRUE(search("anything", "alice", 0, 0.0).empty());
    // The zero limit has to be checked before the query is embedded, or the call would be paid for
    // with no hit to return.
    EXPECT_EQ(embedder->calls.load(), 0);
}

TEST_F(HybridSearch, WithoutEmbeddingsTheQueryIsStillEmbeddedAndTextDecides) {
    const auto id = add_memory("tacit/facts", "dog", "has a dog named Rex", "alice");
    auto hits = search("dog named", "alice", 10, 0.0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].memory_id, id);
    EXPECT_EQ(embedder->calls.load(), 1);
}

// Leg 1 searches the whole scope chain, so memories of the owner, the agent and the user are found
// and bob's are not. The chunk leg looks at the exact owner; if it followed the chain, the
// transcript would add the key "session_chunk" to the set.
TEST_F(HybridSearch, ParentScopesAreSearchedByFullTextOnly) {
    const std::string owner = "alice:agent:bot1:ctx:chan9";
    add_memory("tacit/facts", "a", "sailing owner", owner);
    add_memory("tacit/facts", "b", "sailing agent", "alice:agent:bot1");
    add_memory("tacit/facts", "c", "sailing user", "alice");
    add_memory("tacit/facts", "d", "sailing stranger", "bob");
    add_chunk(std::nullopt, "sailing transcript of alice", "alice", "session");  // not the owner: leg 2 skips it
    auto hits = search("sailing", owner, 10, 0.0);
    std::set<std::string> keys;
    for (const auto& h : hits) keys.insert(h.key);
    EXPECT_EQ(keys, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(HybridSearch, AFailingEmbedderLeavesTheTextLegs) {
    orvo::test::TempDir logs;
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    const auto id = add_memory("tacit/facts", "cat", "owns a grey cat", "alice");
    add_embedding(add_chunk(id, "zz", "alice"), unit_axis(8, 0));
    embedder->fail = true;
    auto hits = search("grey cat", "alice", 10, 0.0);
    // Log lines may still be buffered, so they are flushed before the file is read.
    core::flush_logs();
    const std::string text = orvo::test::read_file(logs / "orvo.log");
    // Logging is restored before the first assertion that can end the test, so a failure does not
    // leave it pointing into a directory about to be deleted.
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    ASSERT_EQ(hits.size(), 1u);
    // The stored vector equals the query's default vector and would have added 0.45; its absence
    // shows that leg 3 was skipped.
    EXPECT_NEAR(hits[0].score, 0.55, 1e-9);
    EXPECT_NE(text.find("vector search embedding failed, using text-only"), std::string::npos) << text;
    EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
}

TEST_F(HybridSearch, IndexAndExactScanAgree) {
    // Forty memories on random directions; the query leans towards a few.
    auto data = test::clustered_vectors(40, 8, 4, 3);
    for (int i = 0; i < 40; ++i) {
        auto id = add_memory("tacit/facts", "k" + std::to_string(i), "v", "alice");
        add_embedding(add_chunk(id, "zz", "alice"),
                      std::vector<float>(data.begin() + i * 8, data.begin() + (i + 1) * 8));
    }
    // The query takes the first memory's own vector. "qq" occurs in no stored text, so the order
    // and scores come from leg 3 alone.
    embedder->table["qq"] = std::vector<float>(data.begin(), data.begin() + 8);
    // A null index makes the search compare every stored vector, which gives the reference for the
    // indexed result below.
    auto exact = hybrid_search(store(), "qq", "alice", nullptr, 10, 0.0, embedder.get());
    auto index = find_or_load_vector_index(store(), "alice", "m");
    ASSERT_TRUE(index);
    auto indexed = hybrid_search(store(), "qq", "alice", index, 10, 0.0, embedder.get());
    ASSERT_EQ(exact.size(), 10u);
    ASSERT_EQ(indexed.size(), 10u);
    for (std::size_t i = 0; i < exact.size(); ++i) {
        EXPECT_EQ(indexed[i].memory_id, exact[i].memory_id) << i;
        EXPECT_NEAR(indexed[i].score, exact[i].score, 1e-9) << i;
    }
    // A query of another dimension than the index takes the exact scan.
    auto wide = std::make_shared<TableEmbedder>(16);
    auto other = hybrid_search(store(), "qq", "alice", index, 10, 0.0, wide.get());
    ASSERT_EQ(other.size(), 10u);  // every row compared, at similarity 0 (another length)
    // Zero still passes a minimum of 0.0, so the rows come back instead of being dropped.
    for (const auto& h : other) EXPECT_EQ(h.score, 0.0);
}

}  // namespace
}  // namespace orvo::agent::memory
