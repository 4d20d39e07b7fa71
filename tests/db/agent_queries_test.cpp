// Agents on a migrated database: creation and its defaults, the reads and
// their labelled failures, the full update and the setters, and removal:
// the row with its configuration in one transaction, and everything else
// that belongs to the agent matched exactly by its id.
#include <gtest/gtest.h>

#include <functional>

#include "db/agent_queries.h"
#include "db/cron_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Each test starts with no agents at all. leave_traces() writes rows tied to an id into the other
// tables, bind() adds the binding that needs a stored agent, and traces() counts everything again,
// so a removal is checked by comparing two vectors of counts.
class AgentQueries : public QueryTest {
protected:
    // The base set-up has to run first, because sql() needs its database. The delete then clears
    // the table, so tests can expect an empty list and exact counts whatever rows the set-up left.
    void SetUp() override {
        QueryTest::SetUp();
        sql("DELETE FROM agents");
    }
    // Only the id and the name vary. The kind and both pricing values are absent, so a test that
    // needs them sets them afterwards with plain SQL or a setter.
    AgentRow create(std::string_view id, std::string_view name = "Helper") {
        return must(create_agent(store(), id, std::nullopt, name, "helps", "---\nname: Helper\n---\n", "{}",
                                 std::nullopt, std::nullopt));
    }
    // A missing row is recorded as a failure but does not stop the test: the caller gets a default
    // row, so its comparisons fail on values instead of reading an empty optional.
    AgentRow get(std::string_view id) {
        auto r = must(get_agent(store(), id));
        EXPECT_TRUE(r.has_value()) << id;
        return r.value_or(AgentRow{});
    }
    // Everything an agent leaves in other tables, for agent `id`.
    void leave_traces(std::string_view id) {
        const std::string a(id);
        // The chat cleanup matches on this session name, the id followed by a colon and more text.
        // The message holds no agent id of its own and is tied to the agent only through the chat.
        sql("INSERT INTO chats (id, session_name) VALUES (?1, ?2)", {"chat-" + a, "agent:" + a + ":main"});
        sql("INSERT INTO chat_messages (id, chat_id, role, content) VALUES (?1, ?2, 'user', 'hi')",
            {"msg-" + a, "chat-" + a});
        sql("INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) VALUES (?1, ?2, 'agent', ?3, 1, 1)",
            {"sess-" + a, "agent:" + a + ":main", a});
        // Two memories with the same namespace and key, told apart only by user_id: the agent's
        // own scope and, below, a context scope under it. That is why the memories count of an
        // untouched agent is 2.
        sql("INSERT INTO memories (namespace, key, value, user_id) VALUES ('facts', 'k', 'v', ?1)",
            {"u1:agent:" + a});
        sql("INSERT INTO memories (namespace, key, value, user_id) VALUES ('facts', 'k', 'v', ?1)",
            {"u1:agent:" + a + ":ctx:chat-9"});
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES (?1, ?2, 'manual')",
            {"run-" + a, "agent:" + a});
        // The job is tied to the agent twice, by the prefix of its name and by agent_id. The
        // cleanup by prefix uses the first, while remove_agent() is tested on both.
        sql("INSERT INTO cron_jobs (name, schedule, agent_id) VALUES (?1, '* * * * *', ?2)",
            {"agent-" + a + "-nightly", a});
        sql("INSERT INTO entity_config (entity_type, entity_id) VALUES ('agent', ?1)", {a});
        sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type) VALUES (?1, 'agent')", {a});
    }
    // The number of traces of `id` left in each table, in a fixed order.
    std::vector<std::int64_t> traces(std::string_view id) {
        const std::string a(id);
        // Tests rely on these positions: 0 agents, 1 chats, 2 messages, 3 sessions, 4 memories, 5
        // workflow runs, 6 cron jobs, 7 entity_config, 8 update preferences, 9 bindings. The
        // preferences are counted by id alone, so a skill with the same id counts too. A table
        // added in the middle would shift the slices and indexes used below.
        return {count("SELECT COUNT(*) FROM agents WHERE id = ?1", {a}),
                count("SELECT COUNT(*) FROM chats WHERE id = ?1", {"chat-" + a}),
                count("SELECT COUNT(*) FROM chat_messages WHERE id = ?1", {"msg-" + a}),
                count("SELECT COUNT(*) FROM sessions WHERE id = ?1", {"sess-" + a}),
                count("SELECT COUNT(*) FROM memories WHERE user_id IN (?1, ?2)",
                      {"u1:agent:" + a, "u1:agent:" + a + ":ctx:chat-9"}),
                count("SELECT COUNT(*) FROM workflow_runs WHERE id = ?1", {"run-" + a}),
                count("SELECT COUNT(*) FROM cron_jobs WHERE name = ?1", {"agent-" + a + "-nightly"}),
                count("SELECT COUNT(*) FROM entity_config WHERE entity_id = ?1", {a}),
                count("SELECT COUNT(*) FROM artifact_update_prefs WHERE artifact_id = ?1", {a}),
                count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = ?1", {a})};
    }
    // Kept apart from leave_traces() because agent_workflows has a foreign key to agents: the
    // agent must be created first, while leave_traces() also works for ids without an agent row.
    void bind(std::string_view id) {
        sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config) "
            "VALUES (?1, 'nightly', 'schedule', '{}')",
            {id});
    }
};

// The parentheses matter: this is ten zeros, whereas braces would make a vector of the two values
// 10 and 0.
const std::vector<std::int64_t> k_all_gone(10, 0);
// The 2 at position 4 stands for the two memory scopes. The last 1 needs bind() as well as
// leave_traces().
const std::vector<std::int64_t> k_all_there{1, 1, 1, 1, 2, 1, 1, 1, 1, 1};

TEST_F(AgentQueries, ANewAgentReadsBackWithTheTableDefaults) {
    auto a = must(create_agent(store(), "a1", "AGNT-KIND", "Helper", "helps", "body", R"({"name":"Helper"})",
                               "one-time", 2.5));
    // The install time comes from the clock, so it is taken from the returned row. Using it for
    // updated_at as well still checks that both stamps of a new agent are equal.
    AgentRow expected{.id = "a1",
                      .kind = "AGNT-KIND",
                      .name = "Helper",
                      .description = "helps",
                      .agent_md = "body",
                      .frontmatter = R"({"name":"Helper"})",
                      .pricing_model = "one-time",
                      .pricing_cost = 2.5,
                      .is_enabled = 1,
                      .installed_at = a.installed_at,
                      .updated_at = a.installed_at,
                      .input_values = "{}",
                      .is_app = 0,
                      .kinn_exposed = 0,
                      .voice = ""};
    EXPECT_EQ(a, expected);
    // A separate read shows that the row returned by create_agent() is the row that was stored.
    EXPECT_EQ(get("a1"), a);

    // A second agent with the same id is refused, and the message is SQLite's own text without a
    // label in front, unlike the labelled failures of get_agent() and list_agents().
    auto clash = create_agent(store(), "a1", std::nullopt, "n", "d", "m", "{}", std::nullopt, std::nullopt);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: agents.id");
}

TEST_F(AgentQueries, ReadsFindByIdNameAndCloudIds) {
    // Finding nothing is a success: the list is empty and the optional has no value. Errors are
    // kept for statements or rows that fail.
    EXPECT_TRUE(must(list_agents(store(), 100)).empty());
    EXPECT_FALSE(must(get_agent(store(), "a1")).has_value());
    create("a1", "Research Bot");
    must(set_agent_kinn_agent_id(store(), "a1", "kinn-7"));
    must(set_agent_kinn_conv_id(store(), "a1", "conv-3"));

    // The name is compared without regard to case but as a whole, so "RESEARCH BOT" finds
    // "Research Bot" and "Research" does not.
    EXPECT_EQ(must(get_agent_by_name(store(), "RESEARCH BOT"))->id, "a1");
    EXPECT_FALSE(must(get_agent_by_name(store(), "Research")).has_value());
    EXPECT_EQ(must(get_agent_by_kinn_agent_id(store(), "kinn-7"))->id, "a1");
    EXPECT_EQ(must(get_agent_id_by_kinn_conv_id(store(), "conv-3")), "a1");
    EXPECT_FALSE(must(get_agent_id_by_kinn_conv_id(store(), "conv-x")).has_value());

    // An absent value clears the id. The lookup with an empty text then shows that the cleared id
    // cannot be found as "" either.
    must(set_agent_kinn_agent_id(store(), "a1", std::nullopt));
    EXPECT_FALSE(must(get_agent_by_kinn_agent_id(store(), "kinn-7")).has_value());
    EXPECT_FALSE(must(get_agent_by_kinn_agent_id(store(), "")).has_value());
}

TEST_F(AgentQueries, ListingIsNewestInstallFirstUpToTheLimit) {
    // Plain SQL is used to choose the install times. The rows go in as 100, 300, 200, so the
    // expected order new, mid, old matches neither the order of insertion nor its reverse.
    for (auto [id, at] : {std::pair{"old", 100}, {"new", 300}, {"mid", 200}})
        sql("INSERT INTO agents (id, name, description, agent_md, frontmatter, installed_at) "
            "VALUES (?1, 'n', 'd', 'm', '{}', ?2)",
            {id, at});
    std::vector<std::string> ids;
    for (const auto& a : must(list_agents(store(), 100))) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old"}));
    // The limit applies after sorting, so 1 gives the newest agent rather than the first stored. A
    // limit of 0 gives no rows and does not mean unlimited.
    auto one = must(list_agents(store(), 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "new");
    EXPECT_TRUE(must(list_agents(store(), 0)).empty());
}

TEST_F(AgentQueries, LenientColumnsAndUnreadableRows) {
    create("a1");
    // The table keeps `input_values` NOT NULL; a statement of another caller
    // may still hand the reader a NULL there, and an integer cost.
    std::string columns(k_agent_columns);
    // The names are replaced in place, so every column keeps its index in the reader. If a name
    // were not in the list, find() would give npos and replace() would throw, so the test cannot
    // pass on unchanged columns.
    columns.replace(columns.find("input_values"), std::string_view("input_values").size(), "NULL");
    columns.replace(columns.find("pricing_cost"), std::string_view("pricing_cost").size(), "3");
    {
        // The inner scope ends the use of this connection before the statements that follow.
        auto conn = get_conn(store());
        ASSERT_TRUE(conn);
        auto a = query_one_agent(**conn, "SELECT " + columns + " FROM agents WHERE id = ?1", {"a1"});
        ASSERT_TRUE(a) << a.error().message;
        // A NULL is read as the empty JSON object, and the integer 3 is widened to 3.0 instead of
        // failing as a wrong type.
        EXPECT_EQ(a->input_values, "{}");
        EXPECT_EQ(a->pricing_cost, 3.0);
    }

    // SQLite keeps a text it cannot turn into a number as text, even in an integer column, so this
    // makes a row that the reader has to reject.
    sql("UPDATE agents SET is_enabled = 'yes' WHERE id = 'a1'");
    // One unreadable row fails the whole list instead of being skipped. The index 8 counts from 0
    // and is the place of is_enabled in the column list.
    auto listed = list_agents(store(), 100);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().message().starts_with("list_agents collect: Invalid column type Text at index: 8"))
        << listed.error().message();
    auto one = get_agent(store(), "a1");
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().message().starts_with("get_agent: Invalid column type Text")) << one.error().message();
    // The lookup by name passes the database text on without a label, so callers cannot rely on
    // every read naming itself in its error.
    auto by_name = get_agent_by_name(store(), "Helper");
    ASSERT_FALSE(by_name);
    EXPECT_TRUE(by_name.error().message().starts_with("Invalid column type Text")) << by_name.error().message();

    // The bindings go first because their foreign key refers to agents.
    sql("DROP TABLE agent_workflows");
    sql("DROP TABLE agents");
    struct Case {
        types::Result<std::optional<AgentRow>> result;
        std::string_view expected;
    };
    // The calls run while the array is being filled, so the tables must already be dropped at this
    // point.
    Case cases[] = {
        {get_agent(store(), "a1"), "get_agent: no such table: agents"},
        {get_agent_by_kinn_agent_id(store(), "k"), "get_agent_by_kinn_agent_id: no such table: agents"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.expected);
    }
    // The list labels its stage: "prepare" when the statement cannot be built, as here, and
    // "collect" when reading a row fails, as with the text in is_enabled above.
    auto listed_gone = list_agents(store(), 1);
    ASSERT_FALSE(listed_gone);
    EXPECT_EQ(listed_gone.error().message(), "list_agents prepare: no such table: agents");
    auto conv = get_agent_id_by_kinn_conv_id(store(), "c");
    ASSERT_FALSE(conv);
    EXPECT_EQ(conv.error().message(), "get_agent_id_by_kinn_conv_id: no such table: agents");
}

TEST_F(AgentQueries, TheFullUpdateOverwritesSomeFieldsAndKeepsTheOthersWhenAbsent) {
    create("a1");
    // Each column gets a value that differs from what the update writes, so kept and overwritten
    // fields can be told apart. The time 100 lies far in the past, so a new stamp is greater
    // without waiting for the clock.
    sql("UPDATE agents SET soul = 'kind', rules = 'no spam', handle = 'bot_h', color = '#fff', kinn_exposed = 1, "
        "voice = 'alloy', pricing_model = 'paid', pricing_cost = 9, updated_at = 100 WHERE id = 'a1'");
    // The update treats its fields in two ways. Pricing is written even when absent, so 'paid' and
    // 9 become NULL. Soul, rules, handle, color, kinn_exposed and voice are written only when
    // given: "" replaces 'kind' and false turns 1 into 0, while the absent rules stay 'no spam'.
    must(update_agent(store(), "a1",
                      AgentUpdate{.name = "New", .description = "desc", .agent_md = "md", .frontmatter = "{}",
                                  .soul = "", .kinn_exposed = false}));
    auto a = get("a1");
    EXPECT_EQ(a.name, "New");
    EXPECT_EQ(a.pricing_model, std::nullopt);  // always overwritten
    EXPECT_EQ(a.pricing_cost, std::nullopt);
    EXPECT_EQ(a.soul, "");  // an empty text is a value
    EXPECT_EQ(a.rules, "no spam");
    EXPECT_EQ(a.handle, "bot_h");
    EXPECT_EQ(a.color, "#fff");
    EXPECT_EQ(a.kinn_exposed, 0);
    EXPECT_EQ(a.voice, "alloy");
    EXPECT_GT(a.updated_at, 100);

    // This time soul and kinn_exposed are left out, so the "" and 0 from the first update must
    // survive.
    must(update_agent(store(), "a1", AgentUpdate{.name = "N", .description = "", .agent_md = "", .frontmatter = "{}"}));
    EXPECT_EQ(get("a1").kinn_exposed, 0);
    EXPECT_EQ(get("a1").soul, "");
    // Updating an id without a row succeeds and changes nothing, so success does not prove that
    // the agent exists.
    must(update_agent(store(), "nope", AgentUpdate{.name = "N"}));
}

TEST_F(AgentQueries, SettersChangeTheirColumnsAndStampAsDefined) {
    create("a1");
    // Run before each setter. Without it the stamp of the first setter would stay in the row and
    // make the later ones look as if they had stamped too.
    auto reset = [&] { sql("UPDATE agents SET updated_at = 100 WHERE id = 'a1'"); };
    struct Case {
        std::string_view what;
        // The call is wrapped so that it runs in the loop, after reset(). Storing results instead
        // would run all the setters while the array is built.
        std::function<types::Result<void>()> run;
        bool stamps;
    };
    const Case cases[] = {
        {"enabled", [&] { return set_agent_enabled(store(), "a1", false); }, true},
        {"exposed", [&] { return set_agent_kinn_exposed(store(), "a1", true); }, true},
        {"md", [&] { return set_agent_md_frontmatter(store(), "a1", "md2", R"({"a":1})"); }, true},
        {"qapp", [&] { return set_agent_qapp_path(store(), "a1", "/pkg/a1.qapp"); }, true},
        {"department", [&] { return set_agent_department(store(), "a1", "research"); }, true},
        {"inputs", [&] { return set_agent_input_values(store(), "a1", R"({"city":"Oslo"})"); }, true},
        {"app", [&] { return set_agent_app_info(store(), "a1", "/ui", std::nullopt, R"({"width":800})"); }, true},
        {"conv", [&] { return set_agent_kinn_conv_id(store(), "a1", "conv-1"); }, false},
        {"kinn", [&] { return set_agent_kinn_agent_id(store(), "a1", "kinn-1"); }, false},
    };
    for (const auto& c : cases) {
        reset();
        must(c.run());
        // For "conv" the time stays at 100, so 100 > 100 is false and matches stamps = false. The
        // two setters of cloud ids are the ones that leave updated_at alone.
        EXPECT_EQ(get("a1").updated_at > 100, c.stamps) << c.what;
    }
    // All the setters have now run on the same row, so one read also shows that none of them undid
    // the column of another.
    auto a = get("a1");
    EXPECT_EQ(a.is_enabled, 0);
    EXPECT_EQ(a.kinn_exposed, 1);
    EXPECT_EQ(a.agent_md, "md2");
    EXPECT_EQ(a.frontmatter, R"({"a":1})");
    EXPECT_EQ(a.qapp_path, "/pkg/a1.qapp");
    EXPECT_EQ(a.department, "research");
    EXPECT_EQ(a.input_values, R"({"city":"Oslo"})");
    EXPECT_EQ(a.is_app, 1);
    EXPECT_EQ(a.app_ui_path, "/ui");
    EXPECT_EQ(a.app_binary_path, std::nullopt);
    EXPECT_EQ(a.app_window_config, R"({"width":800})");
    EXPECT_EQ(a.kinn_agent_id, "kinn-1");

    must(set_agent_enabled(store(), "a1", true));
    EXPECT_EQ(get("a1").is_enabled, 1);
    must(set_agent_department(store(), "a1", std::nullopt));
    EXPECT_EQ(get("a1").department, std::nullopt);
    // Absent values clear the app columns, but is_app stays 1: the setter marks an agent as an app
    // and does not take the mark back.
    must(set_agent_app_info(store(), "a1", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(get("a1").is_app, 1);
    EXPECT_EQ(get("a1").app_ui_path, std::nullopt);
    // A setter of a missing id succeeds.
    must(set_agent_enabled(store(), "nope", true));
    must(set_agent_kinn_conv_id(store(), "nope", "c"));
}

TEST_F(AgentQueries, ToggleAndRenameFollowTheirRules) {
    create("a1", "Helper");
    // Any value other than 0 counts as on, so 5 toggles to 0, and the next toggle gives 1. The
    // result is always a plain 0 or 1.
    sql("UPDATE agents SET is_enabled = 5 WHERE id = 'a1'");
    must(toggle_agent(store(), "a1"));
    EXPECT_EQ(get("a1").is_enabled, 0);
    must(toggle_agent(store(), "a1"));
    EXPECT_EQ(get("a1").is_enabled, 1);

    sql("UPDATE agents SET updated_at = 100 WHERE id = 'a1'");
    // An empty text means "keep" here, for the name and for the description below. This is the
    // opposite of update_agent(), where an empty text is a value to store.
    must(rename_agent(store(), "a1", "", "new description"));
    auto a = get("a1");
    EXPECT_EQ(a.name, "Helper");
    EXPECT_EQ(a.description, "new description");
    EXPECT_GT(a.updated_at, 100);
    must(rename_agent(store(), "a1", "Renamed", ""));
    EXPECT_EQ(get("a1").name, "Renamed");
    EXPECT_EQ(get("a1").description, "new description");
}

TEST_F(AgentQueries, WatchBindingsAreTheActiveWatchesOfExistingAgents) {
    EXPECT_TRUE(must(list_active_watch_bindings(store())).empty());
    create("a1", "Watcher");
    // Only w1 meets both conditions: w2 is a watch but switched off, and s1 is active but has
    // another trigger type.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active) VALUES "
        "('a1', 'w1', 'watch', '{\"command\":\"ls\"}', 1), ('a1', 'w2', 'watch', '{}', 0), "
        "('a1', 's1', 'schedule', '{}', 1)");
    auto rows = must(list_active_watch_bindings(store()));
    ASSERT_EQ(rows.size(), 1u);
    // The row carries the agent's name, not its id, followed by the binding name and the unparsed
    // trigger config.
    EXPECT_EQ(rows[0], (WatchBindingRow{"Watcher", "w1", R"({"command":"ls"})"}));
}

TEST_F(AgentQueries, DeletingTheRowTakesItsConfigurationAndBindings) {
    create("a1");
    leave_traces("a1");
    bind("a1");
    // The id and the type together identify a preference, so a skill can share the agent's id.
    // Position 8 of traces() is therefore 2 before the delete and 1 after it.
    sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type) VALUES ('a1', 'skill')");
    must(delete_agent(store(), "a1"));
    // Only the agent, its entity_config row and its bindings drop to 0. Chats, messages, sessions,
    // memories, runs and jobs stay, because delete_agent() leaves them to the cleanup calls and to
    // remove_agent().
    auto left = traces("a1");
    // Only the agent's own update preference goes, not the skill's of the same id.
    EXPECT_EQ(left, (std::vector<std::int64_t>{0, 1, 1, 1, 2, 1, 1, 0, 1, 0}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_update_prefs WHERE artifact_id = 'a1' AND artifact_type = 'skill'"),
              1);

    // An id without a row still clears its configuration rows.
    sql("INSERT INTO entity_config (entity_type, entity_id) VALUES ('agent', 'ghost')");
    must(delete_agent(store(), "ghost"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config WHERE entity_id = 'ghost'"), 0);
}

TEST_F(AgentQueries, AFailingDeleteChangesNothing) {
    create("a1");
    leave_traces("a1");
    // Block the last of the three statements: the row and the configuration stay.
    sql("CREATE TRIGGER block_prefs BEFORE DELETE ON artifact_update_prefs BEGIN SELECT RAISE(ABORT, 'blocked'); "
        "END");
    // RAISE(ABORT) undoes only the statement that failed and leaves earlier ones of the
    // transaction in place. The agent and its configuration are back only if delete_agent() rolls
    // the transaction back. The preference row from leave_traces() is needed, since the trigger
    // fires per deleted row.
    auto r = delete_agent(store(), "a1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().message(), "blocked");
    // Position 0 is the agent row and 7 its entity_config row, the two deletes that had already
    // run.
    EXPECT_EQ(traces("a1")[0], 1);
    EXPECT_EQ(traces("a1")[7], 1);
}

// In LIKE an underscore matches any one character and ASCII case is ignored, so a pattern for
// "a_1" could also take "aX1" and "A_1", and an open end could take "a_10". No agent rows are
// created, as the cleanup calls work without them.
TEST_F(AgentQueries, CleanupDeletesMatchTheAgentIdExactly) {
    // Agents whose ids a pattern of "a_1" would also catch.
    for (auto id : {"a_1", "aX1", "A_1", "a_10"}) leave_traces(id);
    // Two near misses that must stay: a session name with nothing after the id, and a memory scope
    // that goes on with something other than ":ctx:".
    sql("INSERT INTO chats (id, session_name) VALUES ('bare', 'agent:a_1')");
    sql("INSERT INTO memories (namespace, key, value, user_id) VALUES ('facts', 'k', 'v', 'u1:agent:a_1:other')");

    // Each call returns the number of rows it deleted. The chat's message goes as well, as
    // position 2 shows below, but is not part of the count.
    EXPECT_EQ(must(delete_agent_chats(store(), "a_1")), 1u);
    EXPECT_EQ(must(delete_agent_sessions(store(), "a_1")), 1u);
    EXPECT_EQ(must(delete_agent_memories(store(), "a_1")), 2u);  // its own scope and its context scope
    EXPECT_EQ(must(delete_agent_workflow_runs(store(), "a_1")), 1u);
    EXPECT_EQ(must(delete_cron_jobs_like(store(), agent_cron_job_prefix("a_1"))), 1u);

    // Positions 1 to 6 are the tables these calls clean, chats to cron jobs. Agents,
    // configuration, preferences and bindings are outside their reach.
    auto gone = traces("a_1");
    EXPECT_EQ(std::vector<std::int64_t>(gone.begin() + 1, gone.begin() + 7),
              (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0}));
    for (auto id : {"aX1", "A_1", "a_10"}) {
        auto kept = traces(id);
        EXPECT_EQ(std::vector<std::int64_t>(kept.begin() + 1, kept.begin() + 7),
                  (std::vector<std::int64_t>{1, 1, 1, 2, 1, 1}))
            << id;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = 'bare'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE user_id = 'u1:agent:a_1:other'"), 1);

    // A repeated cleanup succeeds with 0. The loop takes copies, because the elements of an
    // initializer list are const and could not be moved into must().
    for (auto n : {delete_agent_chats(store(), "a_1"), delete_agent_sessions(store(), "a_1"),
                   delete_agent_memories(store(), "a_1"), delete_agent_workflow_runs(store(), "a_1")})
        EXPECT_EQ(must(std::move(n)), 0u);

    // An empty id is refused as a validation error, in contrast to an unknown id, which is a
    // success with 0 rows.
    for (auto r : {delete_agent_chats(store(), ""), delete_agent_sessions(store(), ""),
                   delete_agent_memories(store(), ""), delete_agent_workflow_runs(store(), "")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
    }
}

TEST_F(AgentQueries, RemovingAnAgentClearsEverythingOfItInOneStep) {
    for (auto id : {"a_1", "aX1"}) {
        create(id);
        leave_traces(id);
        bind(id);
    }
    // Checked before the removal too, so that the zeros afterwards come from remove_agent() and
    // not from rows that were never written.
    EXPECT_EQ(traces("a_1"), k_all_there);
    must(remove_agent(store(), "a_1"));
    EXPECT_EQ(traces("a_1"), k_all_gone);
    EXPECT_EQ(traces("aX1"), k_all_there);

    auto empty = remove_agent(store(), "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), CoreError::Kind::Validation);
}

TEST_F(AgentQueries, RemovingAnAgentKeepsTheJobsOfAnAgentWhoseIdItBegins) {
    // The job name 'agent-sales-eu-nightly' also begins with 'agent-sales-', so a delete by name
    // prefix alone would take a job of the other agent.
    for (auto id : {"sales", "sales-eu"}) {
        create(id);
        leave_traces(id);
    }
    // A job of the agent that is not named after it goes too.
    sql("INSERT INTO cron_jobs (name, schedule, agent_id) VALUES ('digest', '* * * * *', 'sales')");
    must(remove_agent(store(), "sales"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs WHERE agent_id = 'sales'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs WHERE name = 'agent-sales-eu-nightly'"), 1);
    // The last 0 is no loss: bind() was not called for these agents, so there was no binding to
    // keep.
    EXPECT_EQ(traces("sales-eu"), (std::vector<std::int64_t>{1, 1, 1, 1, 2, 1, 1, 1, 1, 0}));
}

TEST_F(AgentQueries, AFailedRemovalLeavesTheAgentWhole) {
    create("a1");
    leave_traces("a1");
    bind("a1");
    // The workflow-run delete comes last; when it fails, nothing before it may stay deleted.
    sql("CREATE TRIGGER block_runs BEFORE DELETE ON workflow_runs BEGIN SELECT RAISE(ABORT, 'runs locked'); END");
    // As RAISE(ABORT) undoes only its own statement, the full set of counts below proves that
    // remove_agent() puts back every earlier delete, including the agent row and its bindings.
    auto r = remove_agent(store(), "a1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "runs locked");
    EXPECT_EQ(traces("a1"), k_all_there);
}

}  // namespace
}  // namespace orvo::db::test
