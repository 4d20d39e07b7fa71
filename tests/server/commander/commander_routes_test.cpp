// The commander routes over a real server and a real migrated database:
// the graph of the main agent, the active agents, teams, edges (drawn and
// derived from event wiring) and positions, and the edits of each.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "agent/definitions/active_agents.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/query_calls.h"
#include "handler_store_fixture.h"
#include "server/commander/commander_handlers.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Sends HTTP requests to the commander routes on a running server and checks the answers, mostly
// by reading the graph back afterwards. The fixture registers the handlers with a store and an
// active-agent registry that it keeps sharing, so tests can change either behind the server's back
// and see the next graph follow. `activate` and `bind` prepare agents and their event wiring,
// while teams, edges and positions go in through the routes themselves.
class CommanderRoutes : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A fatal failure in the base `SetUp` returns only from that function, so it is checked
        // here before the store is used.
        if (HasFatalFailure()) return;
        register_commander_handlers({store_, active_}, parts_.api);
        serve();
    }
    // An agent must be in both places: the description is given to the database row alone, while
    // the registry entry makes the agent active.
    void activate(const std::string& id, const std::string& name, std::string description = "") {
        ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, name, description, "", "", std::nullopt, std::nullopt));
        auto w = active_->agents.write();
        (*w)[id] = agent::ActiveAgent{id, name, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }
    void bind(const std::string& agent, const std::string& name, const std::string& type, const std::string& config,
              std::optional<std::string> emit = std::nullopt) {
        // The binding holds a view of `emit`, which stays valid because the parameter lives until
        // the upsert is done.
        db::AgentWorkflowBinding b{agent, name, type, config, std::nullopt, std::nullopt,
                                   emit ? std::optional<std::string_view>(*emit) : std::nullopt, std::nullopt,
                                   std::nullopt};
        ASSERT_TRUE(db::upsert_agent_workflow(*store_, b));
    }
    RawResponse put(const std::string& path, const std::string& body) const { return send("PUT", path, body); }
    json graph() const { return ok_json(get("/commander/graph")); }

    std::shared_ptr<agent::ActiveAgents> active_ = std::make_shared<agent::ActiveAgents>();
};

TEST_F(CommanderRoutes, AFreshGraphHoldsTheMainNodeAndTheActiveAgents) {
    // Compared as raw text, which also fixes the key order and shows that empty lists are sent as
    // `[]` rather than left out.
    EXPECT_EQ(get("/commander/graph").body,
              R"({"edges":[],"nodes":[{"id":"main-bot","name":"Orvo","type":"main"}],"teams":[]})");
    activate("a1", "Writer", "Writes reports");
    EXPECT_EQ(graph()["nodes"][1], (json{{"description", "Writes reports"}, {"id", "a1"}, {"name", "Writer"},
                                        {"status", "active"}, {"type", "agent"}, {"workflowCount", 0}}));
}

TEST_F(CommanderRoutes, TeamsAndTheirMembers) {
    const json created = ok_json(post("/commander/teams", R"({"name":"Ops"})"));
    EXPECT_EQ(created["memberIds"], json::array());
    const json team = created["team"];
    EXPECT_EQ(team["color"], "#6366f1");
    // JSON comparison treats 0 and 0.0 as equal, so the type is checked separately from the value.
    EXPECT_TRUE(team["positionX"].is_number_float());
    EXPECT_EQ(team["positionX"], 0.0);
    EXPECT_EQ(team["createdAt"], team["updatedAt"]);
    // The members are returned beside the team, not inside it.
    EXPECT_FALSE(team.contains("memberIds"));
    const std::string id = team["id"];

    EXPECT_EQ(ok_json(put("/commander/teams/" + id, R"({"memberIds":["a","b"]})")), json({{"ok", true}}));
    // A repeated member makes the database refuse the update, and the replacement of the member
    // list must be undone as a whole.
    auto twice = put("/commander/teams/" + id, R"({"name":"Ops 2","memberIds":["x","x"]})");
    EXPECT_EQ(twice.status, 500);
    EXPECT_TRUE(body_json(twice)["error"].get<std::string>().starts_with("database error: ")) << twice.body;
    const json teams = graph()["teams"];
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0]["memberIds"], json({"a", "b"}));  // the old members stay
    // The graph nests the coordinates under `position`, unlike the flat `positionX` of the create
    // answer.
    EXPECT_EQ(teams[0]["position"], json({{"x", 0.0}, {"y", 0.0}}));

    auto unknown = put("/commander/teams/no-such-team", R"({"name":"x"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"not found"})");
    EXPECT_EQ(ok_json(del("/commander/teams/" + id)), json({{"ok", true}}));
    // Deleting a team that is already gone still succeeds, so a repeated request does no harm.
    EXPECT_EQ(ok_json(del("/commander/teams/" + id)), json({{"ok", true}}));
    EXPECT_TRUE(graph()["teams"].empty());
}

TEST_F(CommanderRoutes, DrawnEdgesInBothFormsAndTheirRefusals) {
    // The array form is positional, source then target, and takes the default type and an empty
    // label.
    const json edge = ok_json(post("/commander/edges", R"(["a","b"])"))["edge"];
    EXPECT_EQ(edge["sourceNodeId"], "a");
    EXPECT_EQ(edge["targetNodeId"], "b");
    EXPECT_EQ(edge["edgeType"], "reports_to");
    EXPECT_EQ(edge["label"], "");
    EXPECT_TRUE(edge.contains("createdAt"));
    // A lone node is no edge, and an explicit null for the type is refused instead of being
    // replaced by the default.
    for (const char* bad : {R"(["a"])", R"({"source":"a","target":"b","edgeType":null})"})
        EXPECT_EQ(post("/commander/edges", bad).status, 422) << bad;
    EXPECT_EQ(graph()["edges"], json::array({{{"id", edge["id"]}, {"label", ""}, {"source", "a"}, {"target", "b"},
                                              {"type", "reports_to"}}}));
    EXPECT_EQ(ok_json(del("/commander/edges/" + edge["id"].get<std::string>())), json({{"ok", true}}));
    EXPECT_TRUE(graph()["edges"].empty());
}

// One bad position does not spoil the rest: the entry whose `x` is the string "1" is skipped, so
// `saved` is 1 and the main node stays unplaced.
TEST_F(CommanderRoutes, LayoutKeepsTheUsablePositions) {
    activate("a1", "Writer");
    EXPECT_EQ(ok_json(put("/commander/layout",
                          R"({"positions":[{"nodeId":"a1","x":10,"y":20.5},{"nodeId":"main-bot","x":"1","y":2}]})")),
              json({{"saved", 1}}));
    const json nodes = graph()["nodes"];
    EXPECT_FALSE(nodes[0].contains("position"));
    // Searched in the raw body because a parsed comparison could not tell 10 from 10.0.
    EXPECT_EQ(get("/commander/graph").body.find(R"("position":{"x":10.0,"y":20.5})") != std::string::npos, true);
    auto missing = put("/commander/layout", R"({"positions":{}})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, R"({"error":"validation error: missing positions array"})");
}

TEST_F(CommanderRoutes, EventWiringDrawsTheEdgesThatFire) {
    activate("A", "Research Agent");
    activate("B", "Reader");
    // The agent's name turns into the event prefix, so "Research Agent" emitting "done" fires
    // `research-agent.done`.
    bind("A", "report", "manual", "", "done");
    // The sources are a comma-separated list; the second entry matches, and the space before it is
    // ignored.
    bind("B", "on-report", "event", "other.x, research-agent.done");
    // A near miss: the wildcard covers what follows the dot, and the prefix "research-agentx" is a
    // different agent, so no edge comes from it.
    bind("B", "on-other", "event", "research-agentx.*");
    // Inserted directly to give the drawn edge a known id; the checks below expect it after the
    // derived one.
    ASSERT_TRUE(db::execute_on(*store_, "INSERT INTO commander_edges (id, source_node_id, target_node_id) VALUES ('e1','x','y')", {}));
    const json edges = graph()["edges"];
    ASSERT_EQ(edges.size(), 2u) << edges.dump();
    EXPECT_EQ(edges[0], (json{{"id", "emit-A-B-done"}, {"label", "done"}, {"source", "A"}, {"target", "B"},
                              {"type", "event"}}));
    EXPECT_EQ(edges[1]["id"], "e1");
    // A target that is not active draws nothing.
    active_->agents.write()->erase("B");
    // The wiring of "B" is still in the database, yet its edge is gone. The one left is "e1",
    // which is shown although neither "x" nor "y" is an active agent.
    EXPECT_EQ(graph()["edges"].size(), 1u);
}

}  // namespace
}  // namespace orvo::server::test
