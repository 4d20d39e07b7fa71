// Memory chunks and their embeddings (cascades, exact owner matching, the
// vector bytes) and the keyword search over memories, on a migrated database.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "db/memory_chunk_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using Ids = std::vector<std::int64_t>;

// Fixture that builds memories, chunks and embeddings step by step. The order matters: a chunk may
// point to a memory, and an embedding must point to a chunk, so the id returned by one helper goes
// into the next.
class MemoryChunkQueries : public QueryTest {
protected:
    // Inserts by plain SQL and finds the new id again by key and user, so the same pair should be
    // used once per test. count serves here to read a single integer, not to count rows.
    std::int64_t memory(std::string_view key, std::string_view value, std::string_view user = "u1") {
        sql("INSERT INTO memories (namespace, key, value, user_id) VALUES ('facts', ?1, ?2, ?3)", {key, value, user});
        return count("SELECT id FROM memories WHERE key = ?1 AND user_id = ?2", {key, user});
    }
    // Without a memory id the chunk stands on its own. On failure the test is marked failed and -1
    // comes back, an id that a later step cannot mistake for a stored chunk.
    std::int64_t chunk(std::optional<std::int64_t> memory_id, std::string_view text, std::string_view user = "u1") {
        auto id = insert_memory_chunk(store(), {.memory_id = memory_id, .text = text, .source = "memory",
                                                .path = "", .model = "m", .user_id = user});
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : -1;
    }
    // The dimension is the number of floats, while the stored bytes take four for each of them. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    void embed(std::int64_t chunk_id, std::string_view model, std::vector<float> v) {
        auto bytes = embedding_to_bytes(v);
        ASSERT_TRUE(insert_memory_embedding(store(), chunk_id, model, static_cast<std::int64_t>(v.size()), bytes));
    }
    // Sorted so that tests need not depend on the order of the list. Duplicates are kept on
    // purpose: a chunk with two embeddings has to appear twice.
    Ids chunk_ids(std::string_view user, std::string_view model) {
        auto r = list_chunk_embeddings(store(), user, model);
        EXPECT_TRUE(r) << r.error().to_string();
        Ids out;
        if (r)
            for (auto& e : *r) out.push_back(e.chunk_id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Asks the full-text index itself and not the chunk table, so an index entry left behind by a
    // delete would be noticed.
    std::int64_t fts_matches(std::string_view word) {
        return count("SELECT COUNT(*) FROM memory_chunks_fts WHERE memory_chunks_fts MATCH ?1", {word});
    }
};

TEST(FtsQuery, WordsAreCleanedQuotedAndJoined) {
    struct Case {
        const char* query;
        const char* expected;
    };
    // Words are split at white space, stripped of punctuation, quoted and joined with OR. In the
    // second case don't becomes dont, stop-words keeps its hyphen and now! loses its mark. The
    // quotes keep such a hyphen from being read as search syntax. A word with nothing left is
    // dropped, so a query of punctuation alone gives an empty string.
    for (const Case& c : {
             Case{"hello", R"("hello")"},
             Case{"don't stop-words now!", R"("dont" OR "stop-words" OR "now")"},
             Case{"  spaced\t\nout  ", R"("spaced" OR "out")"},
             Case{"...  !!! ??", ""},
             Case{"", ""},
             Case{"café 東京 snake_case", R"("café" OR "東京" OR "snake_case")"},
             Case{"--- x", R"("---" OR "x")"},
             Case{"🙂 ok", R"("ok")"},
             Case{"a\u3000b", R"("a" OR "b")"},
             Case{"say \"quoted\"", R"("say" OR "quoted")"},
             Case{"r2d2 ٣", R"("r2d2" OR "٣")"},
         }) {
        EXPECT_EQ(build_fts_query(c.query), c.expected) << c.query;
    }
}

TEST_F(MemoryChunkQueries, ChunksReadBackAndMissingOnesAreAbsent) {
    std::int64_t m = memory("k", "v");
    std::int64_t a = chunk(m, "alpha text");
    std::int64_t b = chunk(std::nullopt, "beta text");
    auto got = get_memory_chunk(store(), a);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, (MemoryChunk{a, m, "alpha text", "memory"}));
    EXPECT_EQ((*get_memory_chunk(store(), b))->memory_id, std::nullopt);
    EXPECT_FALSE(get_memory_chunk(store(), 999999)->has_value());
    // The time is filled in without being passed, as text of 19 characters in the form YYYY-MM-DD
    // HH:MM:SS.
    EXPECT_EQ(text("SELECT created_at FROM memory_chunks WHERE id = ?1", {a}).size(), 19u);
}

TEST_F(MemoryChunkQueries, ReferencesToMissingRowsFail) {
    auto c = insert_memory_chunk(store(), {.memory_id = 424242, .text = "t", .source = "memory", .user_id = "u1"});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "database error: FOREIGN KEY constraint failed");
    // Eight bytes fit the stated dimension of 2, four per float, so the missing chunk is what
    // makes this insert fail.
    std::vector<std::uint8_t> bytes(8);
    auto e = insert_memory_embedding(store(), 424242, "m", 2, bytes);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), "database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM memory_chunks") + count("SELECT COUNT(*) FROM memory_embeddings"), 0);
}

TEST_F(MemoryChunkQueries, DeletingChunksOrTheirMemoryTakesEmbeddingsAndIndexEntries) {
    struct Case {
        const char* what;
        bool delete_memory;
    };
    // Both ways of deleting must end in the same state: directly by memory id, or through the
    // cascade from the memory. The first round leaves its memory row behind, and the label used as
    // key keeps the two rounds apart.
    for (const Case& c : {Case{"delete_memory_chunks", false}, Case{"delete the memory", true}}) {
        std::int64_t m = memory(c.what, "v");
        std::int64_t id = chunk(m, "zebrafish");
        embed(id, "m", {1, 2});
        // The word has to be in the index before the delete, otherwise finding nothing afterwards
        // would prove nothing.
        ASSERT_EQ(fts_matches("zebrafish"), 1) << c.what;
        if (c.delete_memory) {
            sql("DELETE FROM memories WHERE id = ?1", {m});
        } else {
            // Takes the id of the memory, not that of the chunk.
            ASSERT_TRUE(delete_memory_chunks(store(), m));
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM memory_chunks"), 0) << c.what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM memory_embeddings"), 0) << c.what;
        EXPECT_EQ(fts_matches("zebrafish"), 0) << c.what;
    }
}

TEST_F(MemoryChunkQueries, EmbeddingsMatchOwnerAndModelExactly) {
    // The owners are chosen to be confused easily: u1 is the beginning of u1:agent:x and differs
    // from U1 only in case. Each must see its own embeddings and no others.
    std::int64_t mine = chunk(std::nullopt, "a", "u1");
    std::int64_t twice = chunk(std::nullopt, "b", "u1");
    std::int64_t agent = chunk(std::nullopt, "c", "u1:agent:x");
    std::int64_t other = chunk(std::nullopt, "d", "U1");
    embed(mine, "m", {1});
    embed(twice, "m", {2});
    // A second embedding for the same chunk and model is stored beside the first and does not
    // replace it, so the list contains this chunk twice.
    embed(twice, "m", {3});
    embed(mine, "other-model", {4});
    embed(agent, "m", {5});
    embed(other, "m", {6});
    EXPECT_EQ(chunk_ids("u1", "m"), (Ids{mine, twice, twice}));
    EXPECT_EQ(chunk_ids("u1:agent:x", "m"), (Ids{agent}));
    EXPECT_EQ(chunk_ids("u1", "M"), Ids{});
    // A percent sign in the owner is an ordinary character. Treated as a pattern, u% would have
    // matched the rows of u1.
    EXPECT_EQ(chunk_ids("u%", "m"), Ids{});
}

TEST_F(MemoryChunkQueries, VectorsAreLittleEndianBinary32WithoutHeader) {
    std::vector<float> v = {1.5f, -2.0f, 0.0f, 3.25f, 1e-7f, -0.0f, 65504.0f, 0.1f};
    std::int64_t id = chunk(std::nullopt, "v");
    embed(id, "m", v);
    auto list = list_chunk_embeddings(store(), "u1", "m");
    ASSERT_TRUE(list && list->size() == 1);
    const auto& bytes = (*list)[0].embedding;
    // Eight floats of four bytes give 32 bytes. A header or a length field would make the blob
    // longer.
    ASSERT_EQ(bytes.size(), 32u);
    // 1.5f is 0x3FC00000.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<std::uint8_t>{0x00, 0x00, 0xC0, 0x3F}));
    auto back = embedding_from_bytes(bytes);
    ASSERT_EQ(back.size(), v.size());
    // Compared as bytes and not as numbers, because 0.0f == -0.0f holds for numbers and would hide
    // a lost sign.
    EXPECT_EQ(std::memcmp(back.data(), v.data(), 32), 0);
}

TEST_F(MemoryChunkQueries, ManyLargeVectorsKeepTheirBytesAcrossStorageBlocksAndMoves) {
    // 1536 components (6 KiB) each, well past the list's first storage
    // block, so the rows land in several blocks.
    constexpr int k_rows = 120;
    std::map<std::int64_t, float> first_of;
    for (int i = 0; i < k_rows; ++i) {
        // Each vector carries its row number. For i = 7 the first component is 7.5 and the other
        // components are 7. These values are exact in a float, so they can be compared for
        // equality below, and a vector paired with the wrong chunk would be seen.
        std::vector<float> v(1536, static_cast<float>(i));
        v[0] = static_cast<float>(i) + 0.5f;
        std::int64_t id = chunk(std::nullopt, "v");
        embed(id, "m", v);
        first_of[id] = v[0];
    }
    auto list = list_chunk_embeddings(store(), "u1", "m");
    ASSERT_TRUE(list) << list.error().to_string();
    // The list is moved twice, once into a new object and once by assignment into an existing one.
    // The bytes of each entry have to stay readable after both, so the storage must travel with
    // the list.
    ChunkEmbeddingList moved = std::move(*list);
    ChunkEmbeddingList held;
    held = std::move(moved);
    ASSERT_EQ(held.size(), static_cast<std::size_t>(k_rows));
    for (const auto& e : held) {
        auto v = embedding_from_bytes(e.embedding);
        ASSERT_EQ(v.size(), 1536u);
        EXPECT_EQ(v[0], first_of.at(e.chunk_id));
        // The last component is checked too: for row 7 it must be 7.5 - 0.5 = 7. A vector cut
        // short or overwritten at its end would not pass.
        EXPECT_EQ(v[1535], first_of.at(e.chunk_id) - 0.5f);
    }
}

TEST_F(MemoryChunkQueries, KeywordSearchRanksWithinTheGivenOwners) {
    // This text repeats the word and is short, the next one has it once among many others.
    // Full-text ranking favours the first, so the expected order does not hang on insertion order.
    std::int64_t best = memory("a", "kiwi kiwi kiwi orchard");
    std::int64_t weak = memory("b", "a long note that mentions kiwi once among many other words here");
    memory("c", "kiwi", "someone-else");
    memory("d", "nothing relevant");
    auto hits = search_memories_fts(store(), "kiwi!", {"u1", "nobody"}, 10);
    ASSERT_TRUE(hits) << hits.error().to_string();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].memory_id, best);
    EXPECT_EQ((*hits)[1].memory_id, weak);
    // A smaller rank is a better match, so the list runs from the smallest rank upwards.
    EXPECT_LT((*hits)[0].rank, (*hits)[1].rank);

    EXPECT_EQ(search_memories_fts(store(), "kiwi", {"u1"}, 1)->size(), 1u);
    EXPECT_EQ(search_memories_fts(store(), "kiwi", {"u1", "someone-else"}, 10)->size(), 3u);
    // No owners means no results. An empty list of owners must not be taken as a search over
    // everybody's memories.
    EXPECT_TRUE(search_memories_fts(store(), "kiwi", {}, 10)->empty());
    // Owner ids are values, never statement text.
    EXPECT_TRUE(search_memories_fts(store(), "kiwi", {"u1') OR 1=1 --"}, 10)->empty());

    // A query without one usable character is reported as a database error, not as an empty list,
    // so callers have to handle such input before or after the search.
    auto bad = search_memories_fts(store(), "?!", {"u1"}, 10);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("database error: ")) << bad.error().to_string();
}

TEST_F(MemoryChunkQueries, TheTwoRowReadersStopAtTheFirstBadRow) {
    std::int64_t m = memory("k1", "v");
    std::int64_t id = chunk(m, "t");
    embed(id, "m", {1, 2});
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    auto stmt = (*conn)->prepare(
        "SELECT m.id, m.key, e.embedding FROM memories m JOIN memory_chunks c ON c.memory_id = m.id "
        "JOIN memory_embeddings e ON e.chunk_id = c.id");
    ASSERT_TRUE(stmt);
    auto rows = collect_keyed_embeddings(*stmt);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].key, "k1");
    // The two floats of the stored vector come back as 8 raw bytes, since this reader does not
    // decode them.
    EXPECT_EQ((*rows)[0].embedding.size(), 8u);

    // The first row is text and would be accepted, the second is an integer. The reader gives up
    // the whole list with an error and does not return the one good row. The column has no alias,
    // so its name in the message is the literal of the first SELECT.
    auto texts_stmt = (*conn)->prepare("SELECT 'a' UNION ALL SELECT 2");
    ASSERT_TRUE(texts_stmt);
    auto texts = collect_text_column(*texts_stmt);
    ASSERT_FALSE(texts);
    EXPECT_EQ(texts.error().message, "Invalid column type Integer at index: 0, name: 'a'");
}

}  // namespace
}  // namespace orvo::db::test
