// The memory routes over a real server on seeded rows of a real migrated
// database: listing with its three filters, search, statistics, and reading,
// changing and deleting one memory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "db/memory_chunk_queries.h"
#include "handler_store_fixture.h"
#include "server/memory/memory_handlers.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Each test seeds rows with add(), sends a request to a server that shares the test's store, and
// checks the JSON answer, or the tables themselves where the effect does not show in the answer.
// Lists come back with the highest access count first, so tests give their rows distinct counts,
// and the expected key lists then fix the order as well as the selection. Memory supplies column
// defaults so that a test names just the fields it cares about. SetUp registers the routes before
// it starts serving.
struct Memory {
    std::string namespace_ = "default";
    std::string key;
    std::string value = "v";
    std::optional<std::string> tags;
    std::optional<std::string> metadata;
    std::int64_t access_count = 0;
    std::string user_id = "u1";
};

class MemoryRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // The null second member means there is no embedder: chunks dropped by a change stay
        // dropped, which lets the tests count them without a race against re-embedding.
        register_memory_handlers({store_, nullptr}, parts_.api);
        serve();
    }

    std::int64_t add(const Memory& m) {
        sql("INSERT INTO memories (namespace, key, value, tags, metadata, access_count, user_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {m.namespace_, m.key, m.value, m.tags, m.metadata, m.access_count, m.user_id});
        // The newest row has the largest id, and nothing but the test inserts here, so MAX(id) is
        // the row just added.
        return count("SELECT MAX(id) FROM memories");
    }
    // One chunk with one embedding for the memory.
    void add_chunk(std::int64_t memory_id) {
        // end_char is 8 because "old text" has eight characters, counted from start_char 0.
        auto chunk = db::insert_memory_chunk(*store_, {.memory_id = memory_id, .chunk_index = 0, .text = "old text",
                                                       .source = "memory", .path = "", .start_char = 0,
                                                       .end_char = 8, .model = "m", .user_id = "u1"});
        ASSERT_TRUE(chunk) << chunk.error().to_string();
        const std::vector<std::uint8_t> blob(16, 1);
        auto e = db::insert_memory_embedding(*store_, *chunk, "m", 4, blob);
        ASSERT_TRUE(e) << e.error().to_string();
    }
    std::int64_t chunks_of(std::int64_t id) {
        return count("SELECT COUNT(*) FROM memory_chunks WHERE memory_id = ?1", {id});
    }
    std::int64_t embeddings() { return count("SELECT COUNT(*) FROM memory_embeddings"); }

    static std::vector<std::string> keys(const json& memories) {
        std::vector<std::string> out;
        for (const auto& m : memories) out.push_back(m["key"]);
        return out;
    }

    // Owners: the main assistant, agent a1 (own and per-context), agent a10.
    void seed_owners() {
        add({.key = "main-1", .access_count = 9, .user_id = "u1"});
        add({.key = "main-2", .access_count = 1, .user_id = "u2"});
        add({.key = "a1-own", .access_count = 8, .user_id = "u1:agent:a1"});
        add({.key = "a1-ctx", .access_count = 7, .user_id = "u1:agent:a1:ctx:chat9"});
        add({.key = "a1-other-user", .access_count = 6, .user_id = "u2:agent:a1"});
        // These two rows are near misses for a1: "a10" begins with "a1", and "A1" differs only in
        // case. A filter by loose prefix or by a case-blind LIKE would let them into a1's list.
        add({.key = "a10-own", .access_count = 5, .user_id = "u1:agent:a10"});
        add({.key = "a1-upper", .access_count = 4, .user_id = "u1:agent:A1"});
    }
};

// ---- GET /memories ----

TEST_F(MemoryRoutesTest, AgentFilter) {
    seed_owners();
    struct Case {
        const char* query;
        std::vector<std::string> keys;
        std::int64_t total;
    };
    // "main", "assistant" and an empty id all select the rows whose user_id has no agent part,
    // whichever user owns them. For a1 the list spans u1 and u2 and takes in the per-context
    // owner, ordered by the counts 8, 7, 6. With limit=2 and offset=2 only the third row is left,
    // while the total stays 3.
    const Case cases[] = {
        {"?agent_id=main", {"main-1", "main-2"}, 2},
        {"?agent_id=assistant", {"main-1", "main-2"}, 2},
        {"?agent_id=", {"main-1", "main-2"}, 2},
        {"?agent_id=a1", {"a1-own", "a1-ctx", "a1-other-user"}, 3},
        // The namespace is ignored beside an agent.
        {"?agent_id=a1&namespace=none", {"a1-own", "a1-ctx", "a1-other-user"}, 3},
        // The total is the agent's whole count, not the page length.
        {"?agent_id=a1&limit=2", {"a1-own", "a1-ctx"}, 3},
        {"?agent_id=a1&limit=2&offset=2", {"a1-other-user"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto j = ok_json(get(std::string("/memories") + c.query));
        EXPECT_EQ(keys(j["memories"]), c.keys);
        EXPECT_EQ(j["total"], c.total);
    }
}

TEST_F(MemoryRoutesTest, NamespaceFilterIsAnExactPrefix) {
    add({.namespace_ = "tacit", .key = "t1", .access_count = 3});
    add({.namespace_ = "tacit/preferences", .key = "t2", .access_count = 2});
    add({.namespace_ = "tacitly", .key = "t3", .access_count = 1});
    add({.namespace_ = "TACIT", .key = "t4"});
    add({.namespace_ = "taXit", .key = "t5"});
    struct Case {
        const char* query;
        std::vector<std::string> keys;
        std::int64_t total;
    };
    // The prefix is plain text, not a path segment, so "tacit" also takes in "tacitly", while
    // "tacit/" leaves just "t2". "TACIT" stays out because case counts. "ta_it" and "ta%25", which
    // decodes to "ta%", would match several rows if they reached LIKE as wildcards; the empty
    // results show that they are taken literally. A limit of 0 gives an empty page but still the
    // full total.
    const Case cases[] = {
        {"?namespace=tacit", {"t1", "t2", "t3"}, 3},
        {"?namespace=tacit/", {"t2"}, 1},
        {"?namespace=ta_it", {}, 0},
        {"?namespace=ta%25", {}, 0},
        {"?namespace=tacit&limit=0", {}, 3},
        {"?namespace=tacit&limit=1&offset=1", {"t2"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto j = ok_json(get(std::string("/memories") + c.query));
        EXPECT_EQ(keys(j["memories"]), c.keys);
        EXPECT_EQ(j["total"], c.total);
    }
}

TEST_F(MemoryRoutesTest, UnfilteredListPages) {
    for (int i = 0; i < 5; ++i) add({.key = "k" + std::to_string(i), .access_count = i});
    struct Case {
        const char* query;
        std::vector<std::string> keys;
    };
    // The access count equals the loop index, so k4 comes first. A negative limit means no limit:
    // "limit=-1&offset=3" skips k4, k3 and k2 and returns the rest. A negative offset counts as 0,
    // and "%2B2" decodes to "+2", which is read as 2.
    const Case cases[] = {
        {"", {"k4", "k3", "k2", "k1", "k0"}},
        {"?limit=2", {"k4", "k3"}},
        {"?limit=0", {}},
        {"?limit=-1&offset=3", {"k1", "k0"}},
        {"?limit=2&offset=-5", {"k4", "k3"}},
        {"?limit=%2B2", {"k4", "k3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto j = ok_json(get(std::string("/memories") + c.query));
        EXPECT_EQ(keys(j["memories"]), c.keys);
        EXPECT_EQ(j["total"], 5);
    }
}

TEST_F(MemoryRoutesTest, UnreadableQueryIsRefusedBeforeTheDatabase) {
    // Four ways to fail: not a number, a repeated parameter, an empty value, and a number beyond
    // the signed 64-bit maximum of 9223372036854775807. None of them falls back to a default.
    for (const char* q : {"?limit=ten", "?limit=1&limit=2", "?offset=", "?limit=99999999999999999999"}) {
        SCOPED_TRACE(q);
        auto res = get(std::string("/memories") + q);
        EXPECT_EQ(res.status, 400);
        EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string: ")) << res.body;
    }
    EXPECT_EQ(get("/memories/search?q=a&q=b").status, 400);
}

TEST_F(MemoryRoutesTest, MemoryObjectShape) {
    auto id = add({.namespace_ = "tacit", .key = "k", .value = "val", .tags = R"(["a","b"])",
                   .metadata = R"({"confidence":0.9})", .access_count = 3, .user_id = "u1"});
    // Neither of these tags values is a JSON array: the first does not parse and the second parses
    // to an object. Both must be answered as null, not as an error, so one odd row cannot break
    // the whole list.
    add({.key = "plain-tags", .tags = "not json"});
    add({.key = "object-tags", .tags = R"({"a":1})"});
    auto j = ok_json(get("/memories?namespace=tacit"));
    ASSERT_EQ(j["memories"].size(), 1u);
    const json& m = j["memories"][0];
    EXPECT_EQ(m["id"], id);
    EXPECT_EQ(m["namespace"], "tacit");
    EXPECT_EQ(m["key"], "k");
    EXPECT_EQ(m["value"], "val");
    EXPECT_EQ(m["tags"], json::parse(R"(["a","b"])"));
    // Unlike tags, metadata is not parsed: the answer carries the stored text as a JSON string.
    EXPECT_EQ(m["metadata"], R"({"confidence":0.9})");
    EXPECT_TRUE(m["createdAt"].is_string());
    EXPECT_TRUE(m["updatedAt"].is_string());
    EXPECT_TRUE(m["accessedAt"].is_string());
    EXPECT_EQ(m["accessCount"], 3);
    EXPECT_EQ(m["userId"], "u1");
    // The eleven fields are the ones checked above, so adding a field to the answer fails here
    // until the test is updated.
    EXPECT_EQ(m.size(), 11u);
    auto all = ok_json(get("/memories?namespace=default"));
    for (const auto& other : all["memories"]) EXPECT_TRUE(other["tags"].is_null()) << other.dump();
}

// ---- GET /memories/search ----

TEST_F(MemoryRoutesTest, SearchMatchesFourColumnsIgnoringAsciiCase) {
    add({.namespace_ = "work", .key = "k1", .value = "nothing", .access_count = 1});
    add({.key = "Coffee-order", .value = "x", .access_count = 5});
    add({.key = "k3", .value = "likes COFFEE black", .access_count = 3});
    add({.key = "k4", .value = "tea", .tags = R"(["coffee"])", .access_count = 4});
    add({.key = "k5", .value = "water", .access_count = 2});
    // The hits come from the key (count 5), the tags (4) and the value (3), in that order. The
    // fourth column is the namespace, which the "WORK" search below finds through k1's "work".
    EXPECT_EQ(keys(ok_json(get("/memories/search?q=coffee"))["memories"]),
              (std::vector<std::string>{"Coffee-order", "k4", "k3"}));
    EXPECT_EQ(keys(ok_json(get("/memories/search?q=WORK"))["memories"]), std::vector<std::string>{"k1"});
    // Without q every row matches, ordered by access count from 5 down to 1. Unlike the list
    // route, search sends no total.
    auto all = ok_json(get("/memories/search"));
    EXPECT_EQ(keys(all["memories"]), (std::vector<std::string>{"Coffee-order", "k4", "k3", "k5", "k1"}));
    EXPECT_FALSE(all.contains("total"));
    EXPECT_EQ(keys(ok_json(get("/memories/search?q=coffee&limit=1&offset=1"))["memories"]),
              std::vector<std::string>{"k4"});
}

// ---- GET /memories/stats ----

TEST_F(MemoryRoutesTest, StatsOfAnEmptyTable) {
    // With no rows, both collections are still present as an empty object and an empty array, so a
    // client need not handle missing fields.
    EXPECT_EQ(ok_json(get("/memories/stats")), json::parse(R"({"totalCount":0,"layerCounts":{},"namespaces":[]})"));
}

TEST_F(MemoryRoutesTest, StatsCountEachNamespaceOnce) {
    add({.namespace_ = "tacit/personality", .key = "a"});
    add({.namespace_ = "tacit/personality/style", .key = "b"});
    add({.namespace_ = "tacit/personality/style", .key = "c"});
    add({.namespace_ = "episodic", .key = "d"});
    add({.namespace_ = "", .key = "e"});
    add({.namespace_ = "/odd", .key = "f"});
    // A layer is the part of the namespace before the first slash. The three rows under
    // "tacit/personality" and its "style" child add up to 3 for "tacit"; "" and "/odd" both have
    // an empty first part and share the "" layer with 2. The layers sum to the total of 6, while
    // the six rows yield five distinct namespaces in sorted order.
    EXPECT_EQ(ok_json(get("/memories/stats")), json::parse(R"({
        "totalCount": 6,
        "layerCounts": {"": 2, "episodic": 1, "tacit": 3},
        "namespaces": ["", "/odd", "episodic", "tacit/personality", "tacit/personality/style"]})"));
}

// ---- GET /memories/{id} ----

TEST_F(MemoryRoutesTest, ReadingShowsTheCountBeforeTheRead) {
    auto id = add({.key = "k", .access_count = 4});
    EXPECT_EQ(ok_json(get("/memories/" + std::to_string(id)))["memory"]["accessCount"], 4);
    EXPECT_EQ(ok_json(get("/memories/" + std::to_string(id)))["memory"]["accessCount"], 5);
    // Two reads raised the stored count from 4 to 6; each answer was built from the row as it
    // stood before its own increment, hence 4 and then 5.
    EXPECT_EQ(opt_int("SELECT access_count FROM memories WHERE id = ?1", {id}), 6);
}

TEST_F(MemoryRoutesTest, UnknownIdPerMethod) {
    // The methods treat an id without a row differently: GET answers 404, PUT succeeds with a null
    // memory, and DELETE reports success, so repeating a delete is harmless. An id that is not an
    // integer is a 400 instead.
    auto get_res = get("/memories/999");
    EXPECT_EQ(get_res.status, 404);
    EXPECT_EQ(body_json(get_res), json::parse(R"({"error":"not found"})"));
    EXPECT_EQ(ok_json(put("/memories/999", R"({"value":"x"})")), json::parse(R"({"memory":null})"));
    EXPECT_EQ(ok_json(del("/memories/999")), json::parse(R"({"success":true})"));
    for (const char* bad : {"/memories/abc", "/memories/1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(get(bad).status, 400);
        EXPECT_EQ(del(bad).status, 400);
    }
}

// ---- PUT /memories/{id} ----

TEST_F(MemoryRoutesTest, ChangeRules) {
    struct Case {
        const char* name;
        const char* body;
        std::string value;
        std::optional<std::string> tags;
        std::optional<std::string> metadata;
        json answer_tags;
    };
    // Each field is judged by its own type: value and metadata must be strings, tags an array or a
    // string. A field of another type is skipped without an error, so {"value":null,"tags":7}
    // succeeds and leaves the row as it was. The string "loose" is stored but answered as null,
    // because only a stored JSON array is shown as tags.
    const Case cases[] = {
        {"tags array stored compact", R"({"tags":["x", "y"]})", "v0", R"(["x","y"])", "m0", json::parse(R"(["x","y"])")},
        {"tags plain string kept as it is", R"({"tags":"loose"})", "v0", "loose", "m0", nullptr},
        {"metadata object ignored", R"({"metadata":{"a":1}})", "v0", R"(["t0"])", "m0", json::parse(R"(["t0"])")},
        {"metadata string stored", R"({"metadata":"{\"b\":2}"})", "v0", R"(["t0"])", R"({"b":2})",
         json::parse(R"(["t0"])")},
        {"value null ignored", R"({"value":null,"tags":7})", "v0", R"(["t0"])", "m0", json::parse(R"(["t0"])")},
        {"value string stored", R"({"value":"v1"})", "v1", R"(["t0"])", "m0", json::parse(R"(["t0"])")},
        {"array body changes nothing", R"(["value","x"])", "v0", R"(["t0"])", "m0", json::parse(R"(["t0"])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from one fresh row with v0, t0 and m0, so a change made by an earlier
        // case cannot pass for the result of this one.
        sql("DELETE FROM memories");
        auto id = add({.key = "k", .value = "v0", .tags = R"(["t0"])", .metadata = "m0"});
        auto j = ok_json(put("/memories/" + std::to_string(id), c.body));
        EXPECT_EQ(j["memory"]["value"], c.value);
        EXPECT_EQ(j["memory"]["tags"], c.answer_tags);
        // The column is read as well as the answer because the two can differ, as they do for
        // "loose".
        EXPECT_EQ(opt_text("SELECT tags FROM memories WHERE id = ?1", {id}), c.tags);
        EXPECT_EQ(opt_text("SELECT metadata FROM memories WHERE id = ?1", {id}), c.metadata);
    }
}

TEST_F(MemoryRoutesTest, NewValueDropsTheChunksSoTheyAreEmbeddedAgain) {
    auto changed = add({.key = "changed", .value = "old"});
    auto same = add({.key = "same", .value = "kept"});
    add_chunk(changed);
    add_chunk(same);
    ASSERT_EQ(embeddings(), 2);
    ok_json(put("/memories/" + std::to_string(changed), R"({"value":"new"})"));
    // The body names value, but with the text already stored. The comparison is by content, so the
    // chunk stays even though the tags change in the same request.
    ok_json(put("/memories/" + std::to_string(same), R"({"value":"kept","tags":["t"]})"));
    EXPECT_EQ(chunks_of(changed), 0);
    EXPECT_EQ(chunks_of(same), 1);
    // The embedding goes with its chunk: of the two seeded, only the one for the unchanged memory
    // is left.
    EXPECT_EQ(embeddings(), 1);
    // The full-text index follows the new value.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'new'"), 1);
    // The unchanged memory's chunk still reads "old text", so zero hits also show that this index
    // covers the memories and not their chunks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'old'"), 0);
}

TEST_F(MemoryRoutesTest, ChangeNeedsAJsonBody) {
    auto id = add({.key = "k"});
    // "{}" is valid JSON, so the 415 comes from the content type alone. The next request has
    // broken JSON and gets 400 instead.
    auto res = server_->request("PUT", "/api/v1/memories/" + std::to_string(id), "Content-Type: text/plain\r\n", "{}");
    EXPECT_EQ(res.status, 415);
    EXPECT_EQ(put("/memories/" + std::to_string(id), "{oops").status, 400);
}

// ---- DELETE /memories/{id} ----

TEST_F(MemoryRoutesTest, DeleteTakesChunksEmbeddingsAndIndexAlong) {
    auto id = add({.key = "gone", .value = "unique-word"});
    // The second memory shows that the delete is confined to one id: embeddings fall from 2 to 1,
    // and its own chunk survives.
    auto kept = add({.key = "kept"});
    add_chunk(id);
    add_chunk(kept);
    EXPECT_EQ(ok_json(del("/memories/" + std::to_string(id))), json::parse(R"({"success":true})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE id = ?1", {id}), 0);
    EXPECT_EQ(chunks_of(id), 0);
    EXPECT_EQ(embeddings(), 1);
    // SQLite's full-text tokenizer splits "unique-word" at the hyphen, so "unique" would have
    // matched while the row existed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'unique'"), 0);
    EXPECT_EQ(chunks_of(kept), 1);
}

}  // namespace
}  // namespace orvo::server::test
