// An agent's workflow bindings on a migrated database: the upsert that
// keeps the switch and the last firing, the toggle, the active check with
// its agent, the emitter list and the lenient JSON columns.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "db/agent_workflow_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Two agents stand ready, a1 switched on and a2 switched off, because a binding can only be stored
// for an existing agent and some reads also look at the agent's switch. Tests write bindings
// through the queries and use plain SQL only for values those would not store.
class AgentWorkflowQueries : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        sql("DELETE FROM agents");
        agent("a1", "Alpha", 1);
        agent("a2", "Beta", 0);
    }
    // Inserted directly so that the agent's switch can be chosen in the same step.
    void agent(std::string_view id, std::string_view name, int enabled) {
        sql("INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
            "VALUES (?1, ?2, '', '', '{}', ?3)",
            {id, name, enabled});
    }
    // Every optional value is filled in, so a test that needs one absent clears just that field
    // and the rest stays comparable between tests.
    AgentWorkflowBinding binding(std::string_view agent_id, std::string_view name) {
        return AgentWorkflowBinding{.agent_id = agent_id,
                                    .binding_name = name,
                                    .trigger_type = "schedule",
                                    .trigger_config = R"({"cron":"0 9 * * *"})",
                                    .description = "daily digest",
                                    .inputs = R"({"topic":"news"})",
                                    .emit = "digest.ready",
                                    .activities = R"([{"id":"collect"}])",
                                    .connections = "[]"};
    }
    // Looks the binding up in the agent's full list, so it also runs the list's JSON reading, and
    // a row that cannot be read fails the test here. The row is returned as a copy.
    std::optional<AgentWorkflowRow> find(std::string_view agent_id, std::string_view name) {
        for (auto& row : must(list_agent_workflows(store(), agent_id)))
            if (row.binding_name == name) return row;
        return std::nullopt;
    }
};

TEST_F(AgentWorkflowQueries, ANewBindingIsActiveAndReadsBackParsed) {
    // An agent without bindings and an unknown agent look the same to the caller: an empty list,
    // not an error.
    EXPECT_TRUE(must(list_agent_workflows(store(), "a1")).empty());
    EXPECT_TRUE(must(list_agent_workflows(store(), "nobody")).empty());
    must(upsert_agent_workflow(store(), binding("a1", "digest")));
    auto row = find("a1", "digest");
    ASSERT_TRUE(row.has_value());
    EXPECT_GT(row->id, 0);
    EXPECT_EQ(row->trigger_type, "schedule");
    EXPECT_EQ(row->trigger_config, R"({"cron":"0 9 * * *"})");
    EXPECT_EQ(row->description, "daily digest");
    EXPECT_EQ(row->inputs, R"({"topic":"news"})");
    EXPECT_EQ(row->is_active, 1);
    EXPECT_EQ(row->emit, "digest.ready");
    // Activities and connections come back as parsed JSON and are compared by value, while
    // trigger_config and inputs stay the stored text.
    EXPECT_EQ(row->activities, nlohmann::json::parse(R"([{"id":"collect"}])"));
    EXPECT_EQ(row->connections, nlohmann::json::array());
    EXPECT_EQ(row->last_fired, std::nullopt);
}

TEST_F(AgentWorkflowQueries, StoringAgainReplacesTheValuesButKeepsIdSwitchAndLastFiring) {
    must(upsert_agent_workflow(store(), binding("a1", "digest")));
    auto first = *find("a1", "digest");
    // The switch and the last firing are moved away from their starting values first; otherwise a
    // second store that reset them would go unnoticed.
    EXPECT_FALSE(must(toggle_agent_workflow(store(), "a1", "digest")));
    must(set_agent_workflow_last_fired(store(), "a1", "digest", "2024-05-01T09:00:00.123+00:00"));

    AgentWorkflowBinding second = binding("a1", "digest");
    second.trigger_type = "heartbeat";
    // Absent values are written as NULL by the second store. Nothing is kept for being left out,
    // so a caller has to pass the complete binding each time.
    second.description = std::nullopt;
    second.emit = std::nullopt;
    second.activities = std::nullopt;
    must(upsert_agent_workflow(store(), second));
    auto row = *find("a1", "digest");
    // The same id shows that the row is updated in place. Deleting and inserting it again would
    // give up the switch and the last firing.
    EXPECT_EQ(row.id, first.id);
    EXPECT_EQ(row.is_active, 0);  // storing never switches a binding back on
    EXPECT_EQ(row.last_fired, "2024-05-01T09:00:00.123+00:00");
    EXPECT_EQ(row.trigger_type, "heartbeat");
    EXPECT_EQ(row.description, std::nullopt);
    EXPECT_EQ(row.emit, std::nullopt);
    EXPECT_EQ(row.activities, std::nullopt);
    EXPECT_EQ(must(list_agent_workflows(store(), "a1")).size(), 1u);

    // The foreign key rejects a binding for an agent that does not exist, so the agent has to be
    // stored first.
    auto orphan = upsert_agent_workflow(store(), binding("ghost", "x"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(AgentWorkflowQueries, ToggleReturnsTheNewStateAndFailsForAMissingBinding) {
    must(upsert_agent_workflow(store(), binding("a1", "digest")));
    EXPECT_FALSE(must(toggle_agent_workflow(store(), "a1", "digest")));
    EXPECT_EQ(find("a1", "digest")->is_active, 0);
    EXPECT_TRUE(must(toggle_agent_workflow(store(), "a1", "digest")));
    EXPECT_EQ(find("a1", "digest")->is_active, 1);
    // Any value other than 0 counts as on, so 7 toggles to off.
    sql("UPDATE agent_workflows SET is_active = 7");
    EXPECT_FALSE(must(toggle_agent_workflow(store(), "a1", "digest")));

    // The toggle has to return the new state, so a missing binding is an error here, while
    // deleting or stamping a missing one succeeds.
    auto missing = toggle_agent_workflow(store(), "a1", "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(missing.error().message(), "Query returned no rows");
}

TEST_F(AgentWorkflowQueries, ABindingIsActiveOnlyWhenItAndItsAgentAreOn) {
    must(upsert_agent_workflow(store(), binding("a1", "on")));
    must(upsert_agent_workflow(store(), binding("a1", "off")));
    must(toggle_agent_workflow(store(), "a1", "off"));
    // This binding is itself on, as new bindings are, so only the switch of a2 can make the check
    // false.
    must(upsert_agent_workflow(store(), binding("a2", "on")));
    EXPECT_TRUE(must(is_agent_workflow_active(store(), "a1", "on")));
    EXPECT_FALSE(must(is_agent_workflow_active(store(), "a1", "off")));
    EXPECT_FALSE(must(is_agent_workflow_active(store(), "a2", "on")));  // disabled agent
    // A missing binding or agent answers false rather than failing, so callers cannot tell it from
    // one that is switched off.
    EXPECT_FALSE(must(is_agent_workflow_active(store(), "a1", "nope")));
    EXPECT_FALSE(must(is_agent_workflow_active(store(), "ghost", "on")));
}

TEST_F(AgentWorkflowQueries, EmittersAreActiveBindingsWithAnEventOfExistingAgents) {
    EXPECT_TRUE(must(list_agent_workflow_emitters(store())).empty());
    must(upsert_agent_workflow(store(), binding("a1", "emits")));
    auto silent = binding("a1", "silent");
    // No event at all and, below, an empty event name are both left out of the list.
    silent.emit = std::nullopt;
    must(upsert_agent_workflow(store(), silent));
    auto blank = binding("a1", "blank");
    blank.emit = "";
    must(upsert_agent_workflow(store(), blank));
    must(upsert_agent_workflow(store(), binding("a1", "paused")));
    must(toggle_agent_workflow(store(), "a1", "paused"));
    // The switch of the agent does not matter here: a2 is off, yet its binding is listed. Only the
    // binding's own switch counts, unlike in is_agent_workflow_active().
    auto disabled_agent = binding("a2", "emits");
    disabled_agent.description = std::nullopt;
    must(upsert_agent_workflow(store(), disabled_agent));

    auto emitters = must(list_agent_workflow_emitters(store()));
    // Sorted so that the test does not depend on the order of the query. The agent names differ,
    // so the result is the same on each run.
    std::sort(emitters.begin(), emitters.end(),
              [](const auto& x, const auto& y) { return x.agent_name < y.agent_name; });
    ASSERT_EQ(emitters.size(), 2u);
    EXPECT_EQ(emitters[0], (AgentWorkflowEmitter{"digest.ready", "Alpha", "emits", "daily digest"}));
    EXPECT_EQ(emitters[1], (AgentWorkflowEmitter{"digest.ready", "Beta", "emits", std::nullopt}));

    // Clearing the emit takes a binding out of the list.
    auto cleared = binding("a1", "emits");
    // Storing "emits" of a1 again without an event leaves only the binding of a2, so the list
    // shrinks from 2 to 1.
    cleared.emit = std::nullopt;
    must(upsert_agent_workflow(store(), cleared));
    EXPECT_EQ(must(list_agent_workflow_emitters(store())).size(), 1u);
}

TEST_F(AgentWorkflowQueries, BadJsonIsAbsentAndAMissingRequiredTextFailsTheList) {
    // Written with plain SQL to get an invalid text into the column. The other column shows that
    // spaces and a line break around valid JSON do no harm.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, activities, connections) "
        "VALUES ('a1', 'b', 'manual', '{}', 'not json', ' [1, 2] \n')");
    auto row = find("a1", "b");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->activities, std::nullopt);
    EXPECT_EQ(row->connections, nlohmann::json::parse("[1,2]"));

    sql("UPDATE agent_workflows SET activities = '[] []'");
    EXPECT_EQ(find("a1", "b")->activities, std::nullopt);  // two values are not one JSON text

    // A blob stays a blob in a text column, so the reader meets a wrong type. Unlike bad JSON,
    // which only makes its own field absent, this fails the whole list. The index 4 counts from 0.
    sql("UPDATE agent_workflows SET trigger_config = x'7b7d'");
    auto r = list_agent_workflows(store(), "a1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Blob at index: 4")) << r.error().message();
}

TEST_F(AgentWorkflowQueries, DeletesRemoveOneOrAllBindingsOfAnAgent) {
    must(upsert_agent_workflow(store(), binding("a1", "x")));
    must(upsert_agent_workflow(store(), binding("a1", "y")));
    // The same binding name under another agent shows that the deletes go by agent and name
    // together.
    must(upsert_agent_workflow(store(), binding("a2", "x")));
    must(delete_agent_workflow(store(), "a1", "x"));
    // Deleting a binding that is already gone succeeds, so callers can repeat it.
    must(delete_agent_workflow(store(), "a1", "x"));
    EXPECT_EQ(must(list_agent_workflows(store(), "a1")).size(), 1u);
    must(delete_agent_workflows(store(), "a1"));
    EXPECT_TRUE(must(list_agent_workflows(store(), "a1")).empty());
    EXPECT_EQ(must(list_agent_workflows(store(), "a2")).size(), 1u);
    // Stamping a binding that no longer exists succeeds and does not bring it back, as the final
    // reads would otherwise be the only sign of it.
    must(set_agent_workflow_last_fired(store(), "a1", "x", "2024-01-01T00:00:00+00:00"));

    // The bindings go with their agent.
    sql("DELETE FROM agents WHERE id = 'a2'");
    EXPECT_TRUE(must(list_agent_workflows(store(), "a2")).empty());
}

}  // namespace
}  // namespace orvo::db::test
