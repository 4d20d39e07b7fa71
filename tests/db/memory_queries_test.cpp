// Memories on a migrated database: the upsert with its verification and
// write-burst counting, updates and touches, scope and namespace listings
// (exact, case-sensitive matching of ids and prefixes), the confidence
// filter, counts, deletes and the row reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/memory_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;
using Strings = std::vector<std::string>;

// Fixture for entries that are identified by namespace, key and user together. put and must_get
// mark the test as failed when the store does, so the tests can state their expectations directly
// on the entry.
class MemoryQueries : public QueryTest {
protected:
    // The user comes third here but last in upsert_memory, after the optional tags and metadata. A
    // failed ASSERT ends this helper only, not the test that called it.
    void put(std::string_view ns, std::string_view key, std::string_view user_id, std::string_view value = "v",
             std::optional<std::string_view> tags = std::nullopt,
             std::optional<std::string_view> metadata = std::nullopt) {
        auto r = upsert_memory(store(), ns, key, value, tags, metadata, user_id);
        ASSERT_TRUE(r) << r.error().to_string();
    }
    MemoryEntry must_get(std::string_view ns, std::string_view key, std::string_view user_id) {
        auto r = get_memory_by_key(store(), ns, key, user_id);
        EXPECT_TRUE(r && r->has_value()) << key;
        return r && r->has_value() ? **r : MemoryEntry{};
    }
    // Keeps the order of the result, because many tests compare the ranking and not just the set
    // of keys.
    static Strings keys_of(const types::Result<std::vector<MemoryEntry>>& r) {
        EXPECT_TRUE(r) << r.error().to_string();
        Strings out;
        if (r)
            for (auto& m : *r) out.push_back(m.key);
        return out;
    }
    // Gives -1 when the user has no activity row. The inner SELECT then yields null and COALESCE
    // replaces it, so never counted can be told from a count of 0.
    std::int64_t write_events(std::string_view user_id) {
        return count("SELECT COALESCE((SELECT write_events FROM memory_scope_activity WHERE user_id = ?1), -1)",
                     {user_id});
    }
};

TEST_F(MemoryQueries, ANewEntryTakesItsDefaultsAndStoresAbsentValuesAsNull) {
    put("tacit/preferences", "user/name", "u1", "Ada");
    MemoryEntry m = must_get("tacit/preferences", "user/name", "u1");
    EXPECT_GT(m.id, 0);
    EXPECT_EQ(m.namespace_, "tacit/preferences");
    EXPECT_EQ(m.value, "Ada");
    EXPECT_EQ(m.tags, std::nullopt);
    EXPECT_EQ(m.metadata, std::nullopt);
    EXPECT_EQ(m.access_count, 0);
    EXPECT_EQ(m.user_id, "u1");
    ASSERT_TRUE(m.created_at && m.updated_at && m.accessed_at);
    EXPECT_EQ(m.created_at->size(), 19u);  // YYYY-MM-DD HH:MM:SS
    // Both times are set by the same insert, so a new entry cannot look as if it had been changed
    // later.
    EXPECT_EQ(*m.created_at, *m.updated_at);

    auto by_id = get_memory(store(), m.id);
    ASSERT_TRUE(by_id && by_id->has_value());
    EXPECT_EQ(**by_id, m);
}

TEST_F(MemoryQueries, UpsertingAnExistingKeyReplacesTheValueAndKeepsTheBookkeeping) {
    struct Case {
        const char* name;
        std::optional<std::string_view> tags;
        std::optional<std::string_view> metadata;
        std::optional<std::string> expected_tags;
        std::optional<std::string> expected_metadata;
    };
    const std::vector<Case> cases = {
        {"absent keeps", std::nullopt, std::nullopt, "old-tags", R"({"confidence":0.9})"},
        {"given replaces", "new-tags", R"({"confidence":0.7})", "new-tags", R"({"confidence":0.7})"},
        {"mixed", std::nullopt, "{}", "old-tags", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from one freshly written entry, so that tags or metadata from the case
        // before cannot leak into the expectation.
        sql("DELETE FROM memories");
        put("ns", "k", "u1", "old", "old-tags", R"({"confidence":0.9})");
        // Dates far in the past and an access count of 5 make each column recognisable. Whatever
        // the upsert writes anew stops matching these values, and whatever it keeps still does.
        sql("UPDATE memories SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00', "
            "accessed_at = '2000-01-02 00:00:00', access_count = 5");
        MemoryEntry before = must_get("ns", "k", "u1");
        put("ns", "k", "u1", "new", c.tags, c.metadata);
        MemoryEntry after = must_get("ns", "k", "u1");
        // The id stays the same, so the row is changed in place. Deleting and inserting again
        // could give it a new id and break rows that refer to it.
        EXPECT_EQ(after.id, before.id);
        EXPECT_EQ(after.value, "new");
        EXPECT_EQ(after.tags, c.expected_tags);
        EXPECT_EQ(after.metadata, c.expected_metadata);
        EXPECT_EQ(after.created_at, "2000-01-01 00:00:00");
        EXPECT_EQ(after.accessed_at, "2000-01-02 00:00:00");
        EXPECT_EQ(after.access_count, 5);
        // The times are text in the form year to second, so comparing them as strings also orders
        // them by time.
        EXPECT_GT(*after.updated_at, "2000-01-01 00:00:00");
        EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 1);
    }
}

// Writes that follow each other closely count as one burst. A write adds to the counter only when
// the last one lies at least 300 seconds back or is unknown. From 1, the five cases lead to 1, 1,
// 2, 3 and 4.
TEST_F(MemoryQueries, WritesCountOncePerBurstOfLessThanFiveMinutes) {
    put("ns", "k0", "scope");
    EXPECT_EQ(write_events("scope"), 1);
    struct Case {
        const char* previous_write;  // SQL expression for last_write_at
        std::int64_t added;
    };
    // The near side uses 298 seconds and not 299, as a second may pass between setting the time
    // and writing. The far side can be exactly 300, because a delay only makes it older.
    const std::vector<Case> cases = {
        {"datetime('now')", 0},
        {"datetime('now', '-298 seconds')", 0},
        {"datetime('now', '-300 seconds')", 1},
        {"datetime('now', '-1 day')", 1},
        {"NULL", 1},
    };
    int n = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous_write);
        sql(std::string("UPDATE memory_scope_activity SET last_write_at = ") + c.previous_write);
        std::int64_t before = write_events("scope");
        // Every case writes a new key, and k0 was used above. The counter is kept per user, so a
        // different key still belongs to the same burst.
        put("ns", "k" + std::to_string(n++), "scope");
        EXPECT_EQ(write_events("scope"), before + c.added);
        // The time of the last write is renewed in each case, even when nothing was added. A burst
        // is therefore measured from the latest write and can go on beyond five minutes. The limit
        // of 5 seconds leaves room for slow runs.
        EXPECT_EQ(count("SELECT strftime('%s', 'now') - strftime('%s', last_write_at) < 5 FROM memory_scope_activity"),
                  1);
    }
    // Other writes do not count.
    std::int64_t before = write_events("scope");
    // With the last write unknown, the next counted write would add one. The update, the touch and
    // the delete below leave the counter alone, which would not be visible if they fell into a
    // running burst.
    sql("UPDATE memory_scope_activity SET last_write_at = NULL");
    auto m = must_get("ns", "k0", "scope");
    ASSERT_TRUE(update_memory(store(), m.id, "changed", std::nullopt, std::nullopt));
    ASSERT_TRUE(touch_memory(store(), m.id));
    ASSERT_TRUE(delete_memory(store(), m.id));
    EXPECT_EQ(write_events("scope"), before);
    EXPECT_EQ(write_events("other"), -1);
}

TEST_F(MemoryQueries, UpsertReportsWritesThatDidNotHappenOrDidNotLast) {
    // Two ways for an insert to go wrong without an SQL error: RAISE(IGNORE) drops the row
    // silently, and the other trigger deletes it right after it was stored. The upsert has to
    // notice both and may not report success.
    script(
        "CREATE TRIGGER test_skip BEFORE INSERT ON memories WHEN new.key = 'skipped' BEGIN SELECT RAISE(IGNORE); END;"
        "CREATE TRIGGER test_vanish AFTER INSERT ON memories WHEN new.key = 'vanishing' BEGIN "
        "DELETE FROM memories WHERE id = new.id; END;");
    // Re-create the index triggers after those above, so that they run first
    // and the index stays in step with the vanishing row.
    ASSERT_TRUE(rebuild_fts(store()));
    struct Case {
        const char* key;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"skipped", "upsert_memory: INSERT affected 0 rows"},
        {"vanishing",
         "upsert_memory: data not found after INSERT \xe2\x80\x94 FTS trigger may have rolled back the write. "
         "Restart the server to apply migration 0054 which rebuilds the FTS table."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case has its own scope, so the -1 below shows that a write which did not last was
        // not counted either.
        auto r = upsert_memory(store(), "ns", c.key, "v", std::nullopt, std::nullopt, "scope-" + std::string(c.key));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(write_events("scope-" + std::string(c.key)), -1);
    }
}

TEST_F(MemoryQueries, AFailingActivityCountDoesNotFailTheWrite) {
    // The counter is a side matter: when its insert is refused, the memory must still be stored
    // and the upsert must still succeed. The two writes therefore may not fail together.
    script("CREATE TRIGGER test_refuse BEFORE INSERT ON memory_scope_activity BEGIN SELECT RAISE(ABORT, 'no'); END;");
    put("ns", "k", "u1", "kept");
    EXPECT_EQ(must_get("ns", "k", "u1").value, "kept");
    EXPECT_EQ(write_events("u1"), -1);
}

TEST_F(MemoryQueries, UpdateChangesOnlyTheGivenFields) {
    struct Case {
        const char* name;
        std::optional<std::string_view> value, tags, metadata;
        const char* expected_value;
        const char* expected_tags;
        const char* expected_metadata;
    };
    // Three separate optional values, each left alone when absent. The first case gives none of
    // them and expects the stored v, t and {} back.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, "v", "t", "{}"},
        {"value", "v2", std::nullopt, std::nullopt, "v2", "t", "{}"},
        {"tags and metadata", std::nullopt, "t2", R"({"a":1})", "v", "t2", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM memories");
        put("ns", "k", "u", "v", "t", "{}");
        sql("UPDATE memories SET updated_at = '2000-01-01 00:00:00'");
        auto id = must_get("ns", "k", "u").id;
        ASSERT_TRUE(update_memory(store(), id, c.value, c.tags, c.metadata));
        MemoryEntry m = must_get("ns", "k", "u");
        EXPECT_EQ(m.value, c.expected_value);
        EXPECT_EQ(m.tags, c.expected_tags);
        EXPECT_EQ(m.metadata, c.expected_metadata);
        // This holds for the case without fields too: a call that changes no content still renews
        // updated_at.
        EXPECT_GT(*m.updated_at, "2000-01-01 00:00:00");
    }
    // An unknown id is no error, as the update simply matches no row.
    EXPECT_TRUE(update_memory(store(), 999'999, "x", std::nullopt, std::nullopt));
}

TEST_F(MemoryQueries, TouchesCountAccesses) {
    put("ns", "k", "u");
    sql("UPDATE memories SET accessed_at = '2000-01-01 00:00:00'");
    auto id = must_get("ns", "k", "u").id;
    ASSERT_TRUE(touch_memory(store(), id));
    ASSERT_TRUE(touch_memory_by_key(store(), "ns", "k", "u"));
    // The key exists, but for another user. The call succeeds and must not raise the count of u,
    // so of four successful touches just two are counted.
    ASSERT_TRUE(touch_memory_by_key(store(), "ns", "k", "someone-else"));
    ASSERT_TRUE(touch_memory(store(), 999'999));
    MemoryEntry m = must_get("ns", "k", "u");
    EXPECT_EQ(m.access_count, 2);
    EXPECT_GT(*m.accessed_at, "2000-01-01 00:00:00");
}

TEST_F(MemoryQueries, LookupsFindNothingWithoutFailing) {
    put("ns", "k", "u1", "mine");
    put("other", "k2", "u2", "theirs");
    struct Case {
        const char* name;
        types::Result<std::optional<MemoryEntry>> result;
        std::optional<std::string> value;
    };
    // The lookups run while this table is built, after both entries were stored. A lookup by
    // triple needs the right owner, while the two find functions ignore the owner and return the
    // entry of u2.
    const std::vector<Case> cases = {
        {"by id", get_memory(store(), 999'999), std::nullopt},
        {"by triple", get_memory_by_key(store(), "ns", "k", "u2"), std::nullopt},
        {"in namespace, any owner", find_memory_in_namespace(store(), "other", "k2"), "theirs"},
        {"in namespace, missing", find_memory_in_namespace(store(), "ns", "k2"), std::nullopt},
        {"by key, anywhere", find_memory_by_key(store(), "k2"), "theirs"},
        {"by key, missing", find_memory_by_key(store(), "nope"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.result) << c.result.error().to_string();
        EXPECT_EQ(c.result->has_value(), c.value.has_value());
        // The value is compared only when both sides have one. The line above has already reported
        // a mismatch between present and absent.
        if (*c.result && c.value) {
            EXPECT_EQ((*c.result)->value, *c.value);
        }
    }
}

// Owners used by the scope listings, with distinct access counts so that
// the order is defined.
class MemoryScopes : public MemoryQueries {
protected:
    // The key of each entry is its owner, so a list of keys shows directly which scopes were
    // matched.
    void SetUp() override {
        MemoryQueries::SetUp();
        const std::vector<std::pair<const char*, int>> owners = {
            {"u1", 1},
            {"u2", 2},
            {"u1:agent:code_bot", 30},
            {"u2:agent:code_bot", 20},
            {"u1:agent:code_bot:ctx:c1", 10},
            {"u1:agent:codeXbot", 40},          // '_' as a wildcard would take it
            {"u1:agent:Code_Bot", 50},          // case folding would take it
            {"u1:agent:code_bot2", 60},         // longer id
            {"u1:agent:code_botXctx:c1", 70},
            {"u1:agent:code%", 80},
            {"u9:agent:", 90},
        };
        for (auto [owner, accesses] : owners) {
            put("ns", owner, owner);
            // The same number sets the access count and the minutes after the start of 2020, so
            // the most used entry is also the newest. With 30, code_bot of u1 comes before that of
            // u2 with 20 in both kinds of listing.
            sql("UPDATE memories SET access_count = ?2, updated_at = datetime('2020-01-01', ?3) WHERE user_id = ?1",
                {owner, accesses, "+" + std::to_string(accesses) + " minutes"});
        }
    }
};

TEST_F(MemoryScopes, AgentListingsMatchTheAgentIdExactly) {
    struct Case {
        const char* agent;
        Strings most_accessed_first;
    };
    // A match needs the whole agent id after :agent:, followed by the end or by :ctx:. The user in
    // front does not matter, so u1 and u2 both appear for code_bot. Ids that differ in case, are
    // longer or fit only a wildcard stay out.
    const std::vector<Case> cases = {
        {"code_bot", {"u1:agent:code_bot", "u2:agent:code_bot", "u1:agent:code_bot:ctx:c1"}},
        {"Code_Bot", {"u1:agent:Code_Bot"}},
        {"codeXbot", {"u1:agent:codeXbot"}},
        {"code%", {"u1:agent:code%"}},
        {"code", {}},
        {"", {"u2", "u1"}},  // everything outside agent scopes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(keys_of(list_memories_for_agent(store(), c.agent, 100, 0)), c.most_accessed_first);
    }
    // Limit 1 with offset 1 skips the most used entry and gives the second of the three.
    EXPECT_EQ(keys_of(list_memories_for_agent(store(), "code_bot", 1, 1)), Strings{"u2:agent:code_bot"});
}

TEST_F(MemoryScopes, RecentAgentMemoriesComeNewestFirst) {
    struct Case {
        const char* agent;
        std::int64_t limit;
        Strings newest_first;
    };
    // Here an empty agent id is matched literally and finds u9:agent:, unlike in the listing
    // above, where it stands for everything outside agent scopes.
    const std::vector<Case> cases = {
        {"code_bot", 10, {"u1:agent:code_bot", "u2:agent:code_bot", "u1:agent:code_bot:ctx:c1"}},
        {"code_bot", 2, {"u1:agent:code_bot", "u2:agent:code_bot"}},
        {"", 10, {"u9:agent:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(keys_of(list_recent_agent_memories(store(), c.agent, c.limit)), c.newest_first);
    }
}

TEST_F(MemoryQueries, NamespacePrefixesAreLiteral) {
    // tacitX would fit tacit_ if the underscore were a wildcard, and Tacit/loud would fit tacit if
    // case were ignored. The access counts are all different, so each expected order is fixed.
    const std::vector<std::pair<const char*, int>> entries = {
        {"tacit/preferences", 3}, {"tacit/personality", 2}, {"tacitX", 1}, {"tacit_", 4}, {"Tacit/loud", 5},
    };
    for (auto [ns, accesses] : entries) {
        put(ns, "k", "u1");
        put(ns, "k", "u2");
        // Sets the count for both owners of the namespace at once, so the order would be the same
        // for u2.
        sql("UPDATE memories SET access_count = ?2 WHERE namespace = ?1", {ns, accesses});
    }
    struct Case {
        const char* prefix;
        Strings namespaces;  // most accessed first
    };
    const std::vector<Case> cases = {
        {"tacit/", {"tacit/preferences", "tacit/personality"}},
        {"tacit", {"tacit_", "tacit/preferences", "tacit/personality", "tacitX"}},
        {"tacit_", {"tacit_"}},
        {"%", {}},
        {"", {"Tacit/loud", "tacit_", "tacit/preferences", "tacit/personality", "tacitX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto r = list_memories_by_namespace(store(), "u1", c.prefix, 100);
        ASSERT_TRUE(r) << r.error().to_string();
        Strings got;
        for (auto& m : *r) {
            got.push_back(m.namespace_);
            EXPECT_EQ(m.user_id, "u1");
        }
        EXPECT_EQ(got, c.namespaces);
        auto n = count_memories_by_namespace(store(), c.prefix);
        ASSERT_TRUE(n);
        // The list is limited to u1 but the count is not: for tacit, four namespaces with two
        // owners give 8. The two functions answer different questions and cannot be checked
        // against each other directly.
        EXPECT_EQ(*n, 2 * static_cast<std::int64_t>(c.namespaces.size()));  // both owners
    }
    EXPECT_EQ(list_memories_by_namespace(store(), "u1", "tacit", 2)->size(), 2u);
    auto all = count_memories(store());
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 10);
}

TEST_F(MemoryQueries, ConfidentMemoriesHaveUnknownOrHighEnoughConfidence) {
    struct Entry {
        const char* key;
        std::optional<std::string_view> metadata;
        bool listed;
    };
    // The limit of 0.65 is included: exactly passes and 0.64 does not. Missing metadata or a
    // missing confidence counts as unknown and is listed, whereas a confidence of 0 is known and
    // too low.
    const std::vector<Entry> entries = {
        {"exactly", R"({"confidence":0.65})", true},
        {"high", R"({"confidence":0.99})", true},
        {"none", std::nullopt, true},
        {"no-member", R"({"source":"chat"})", true},
        {"low", R"({"confidence":0.64})", false},
        {"zero", R"({"confidence":0})", false},
    };
    Strings expected;
    for (const auto& e : entries) {
        put("tacit/facts", e.key, "u1", "v", std::nullopt, e.metadata);
        if (e.listed) expected.push_back(e.key);
    }
    put("tacit/facts", "other-owner", "u2");
    put("project/x", "other-namespace", "u1");
    auto r = list_confident_memories(store(), "u1", "tacit/");
    Strings got = keys_of(r);
    // Both lists are sorted because this test is about which entries are chosen, not about their
    // order.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    // Twenty entries without metadata would all qualify, but 16 come back. The list has a fixed
    // upper bound that the caller does not pass and cannot see from the result.
    for (int i = 0; i < 20; ++i) put("tacit/many", "m" + std::to_string(i), "u3");
    EXPECT_EQ(keys_of(list_confident_memories(store(), "u3", "tacit/")).size(), 16u);

    // Metadata that is not valid JSON makes the whole query fail and is not skipped or treated as
    // unknown. This entry is added last, since from here on the listing for u1 no longer works.
    put("tacit/facts", "broken", "u1", "v", std::nullopt, "not json");
    auto bad = list_confident_memories(store(), "u1", "tacit/");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "malformed JSON");
}

TEST_F(MemoryQueries, DeletesReportHowManyRowsWent) {
    // The neighbours of the rows to be deleted: another namespace below the prefix, another user,
    // and a name that begins like the prefix but lacks its slash.
    put("tacit/a", "k", "u1");
    put("tacit/b", "k", "u1");
    put("tacit/a", "k", "u2");
    put("tacitX", "k", "u1");
    auto one = delete_memory_by_key(store(), "tacit/a", "k", "u1");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1u);
    auto none = delete_memory_by_key(store(), "tacit/a", "k", "u1");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // A percent sign is taken literally, so nothing is deleted. As a pattern it would have removed
    // all the entries of u1.
    auto wildcard = delete_memories_by_namespace(store(), "%", "u1");
    ASSERT_TRUE(wildcard);
    EXPECT_EQ(*wildcard, 0u);
    // tacit/a of u1 is already gone, so only tacit/b is left below the prefix for this user and
    // the count is 1. The entries tacit/a of u2 and tacitX of u1 remain.
    auto below = delete_memories_by_namespace(store(), "tacit/", "u1");
    ASSERT_TRUE(below);
    EXPECT_EQ(*below, 1u);
    EXPECT_EQ(texts("SELECT namespace || ' ' || user_id FROM memories ORDER BY 1"),
              (Strings{"tacit/a u2", "tacitX u1"}));
    EXPECT_TRUE(delete_memory(store(), 999'999));
}

TEST_F(MemoryQueries, TheReaderTakesColumnsInAnyOrderAndRefusesWrongTypes) {
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    // The columns come in reverse order and still land in the right fields, so the reader finds
    // them by name and not by position.
    auto ok = (*conn)->query_one(
        "SELECT 'u' AS user_id, 3 AS access_count, NULL AS accessed_at, NULL AS updated_at, NULL AS created_at, "
        "NULL AS metadata, 't' AS tags, 'v' AS value, 'k' AS key, 'n' AS namespace, 7 AS id",
        {}, memory_from_row);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(*ok, (MemoryEntry{.id = 7, .namespace_ = "n", .key = "k", .value = "v", .tags = "t",
                                .access_count = 3, .user_id = "u"}));

    struct Case {
        const char* column_override;  // replaces one column of a good row
        const char* error_suffix;
    };
    // Each case spoils one column of a good row. The text '7' is not converted to a number, nor
    // 1.5 to an integer, and null is refused for key and user_id, while the row above shows that
    // tags may be null.
    const std::vector<Case> cases = {
        {"'7' AS id", "name: id"},
        {"NULL AS key", "name: key"},
        {"5 AS tags", "name: tags"},
        {"1.5 AS access_count", "name: access_count"},
        {"NULL AS user_id", "name: user_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column_override);
        // The column name is what follows the last space: '7' AS id gives id. It tells the loop
        // below which column to replace.
        std::string name = std::string(c.column_override).substr(std::string(c.column_override).rfind(' ') + 1);
        std::string select = "SELECT ";
        for (const char* col : {"id", "namespace", "key", "value", "tags", "metadata", "created_at", "updated_at",
                                "accessed_at", "access_count", "user_id"}) {
            // "SELECT " has 7 characters, so the text is longer than that once a column has been
            // added, and only then is a comma needed.
            if (select.size() > 7) select += ", ";
            if (name == col) select += c.column_override;
            else if (std::string_view(col) == "id" || std::string_view(col) == "access_count")
                select += std::string("1 AS ") + col;
            else select += std::string("'x' AS ") + col;
        }
        auto bad = (*conn)->query_one(select, {}, memory_from_row);
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().message.starts_with("Invalid column type ")) << bad.error().message;
        EXPECT_TRUE(bad.error().message.ends_with(c.error_suffix)) << bad.error().message;
    }

    // Statements of other callers map through the same reader.
    put("other", "x1", "u");
    put("other", "x2", "u");
    // user_id and key occur twice in this result, once by name and once through the star. The
    // reader still copes, so callers may add columns in front of the star.
    auto stmt = (*conn)->prepare("SELECT user_id, key, * FROM memories WHERE namespace = ?1 ORDER BY key DESC");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_params({"other"}));
    // The caller prepares and binds the statement, then the collector runs it and reads its rows
    // in the order the statement gives, here x2 before x1.
    auto rows = collect_memory_rows(*stmt);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].key, "x2");
    EXPECT_EQ((*rows)[1].namespace_, "other");

    // A list fails as a whole on one unreadable row.
    put("ns", "a", "u");
    put("ns", "b", "u");
    // SQLite keeps text in an integer column when it cannot be converted, so 'lots' is stored as
    // it is and spoils this row for the reader. The entry a stays readable but is not returned on
    // its own.
    sql("UPDATE memories SET access_count = 'lots' WHERE key = 'b'");
    auto list = list_memories_by_namespace(store(), "u", "ns", 10);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().message().ends_with("name: access_count"));
}

}  // namespace
}  // namespace orvo::db::test
