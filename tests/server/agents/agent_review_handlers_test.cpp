// The review routes of agents on a real server and a real migrated
// database: staged learnings shown and resolved (claims that hold under
// parallel requests, stale targets as conflicts), the event sources of the
// active bindings and an agent's side-effect operations under its policy.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "handler_state_fixture.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/agents_startup.h"
#include "server/api_handlers.h"
#include "server/runs/event_hub.h"
#include "support/frame_schema.h"
#include "support/temp_dir.h"
#include "tools/registry.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/skills/skill.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Calls the review routes over HTTP and checks what they leave in the database, the event hub and
// the skill files. A learning is a pending_writes row inserted by SQL, then resolved through its
// route and read back. Two fixtures build on the same base: this one registers the routes and
// serves in SetUp, while the one for learned skills leaves that to each test, which picks the tool
// registry and the time limit. In both, the hub is set and the agents are brought up before the
// routes are registered, and serving comes last.
class AgentReviewRoutesTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so without this
        // check the setup would go on with a half-built state.
        if (HasFatalFailure()) return;
        state_.hub() = std::make_shared<EventHub>();
        state_.bring_up_agents(home_);
        register_agents_handlers(state_.agents_routes(), parts_.api);
        serve();
    }
    // Writes the row alone, with no folder and no activation. The default "{}" is a definition
    // without workflows.
    void add_agent(const std::string& id, const std::string& name, const std::string& frontmatter = "{}") {
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) VALUES (?1, 'user', ?2, '', '', ?3)",
            {id, name, frontmatter});
    }
    // The learning belongs to agent 'a1', so a test adds that agent first. The hash is the target
    // as it stood when the change was staged; an empty one goes with a workflow that did not exist
    // yet.
    void add_learning(const std::string& id, const std::string& kind, const std::string& target,
                      const std::string& content, const std::string& hash) {
        sql("INSERT INTO pending_writes (id, agent_id, kind, action, target, content, gist, target_hash) "
            "VALUES (?1, 'a1', ?2, 'update', ?3, ?4, 'gist', ?5)",
            {id, kind, target, content, hash});
    }
    // Takes events off the receiver until 200 ms pass without one, so a second call counts only
    // what came later. Events of other types are dropped; those of the wanted type must also match
    // their frame schema.
    static int count_events(HubReceiver& rx, const std::string& type) {
        int n = 0;
        for (;;) {
            auto item = rx.recv_for(200ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) return n;
            if ((*e)->type != type) continue;
            EXPECT_EQ(orvo::test::frame_issues((*e)->type, json((*e)->data)), "") << type;
            ++n;
        }
    }
};

TEST_F(AgentReviewRoutesTest, LearningIsShownAndParallelResolutionsClaimItOnce) {
    add_agent("a1", "Scout");
    add_learning("L1", "workflow", "daily", "{}", "");
    const json shown = ok_json(get("/agents/learnings/L1"));
    EXPECT_EQ(shown["agentName"], "Scout");
    EXPECT_EQ(shown["status"], "pending");
    EXPECT_TRUE(shown["resolvedAt"].is_null());
    // The exact number of fields, so adding or removing one in the reply fails here.
    EXPECT_EQ(shown.size(), 12u);
    EXPECT_EQ(get("/agents/learnings/none").status, 404);

    // Subscribed before the first post, so that no event is missed.
    auto rx = state_.hub()->subscribe();
    std::vector<std::thread> threads;
    // Sized before the threads start and written one slot per thread, so no lock is needed.
    std::vector<int> statuses(20);
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&, i] {
            const auto res = post("/agents/learnings/L1/resolve", R"({"approved":false})");
            statuses[i] = res.status;
        });
    }
    for (auto& t : threads) t.join();
    // Requests that lose the race also get 200. That only one of them claimed the learning shows
    // in the single event, not in the statuses.
    for (int s : statuses) EXPECT_EQ(s, 200);
    EXPECT_EQ(count_events(rx, "learning_resolved"), 1);
    // A later approval does not overturn the decision; the reply gives the status already settled.
    EXPECT_EQ(ok_json(post("/agents/learnings/L1/resolve", R"({"approved":true})")), json({{"status", "rejected"}}));
    // The text "yes" is not a boolean, and the input is refused even though the learning is
    // already resolved.
    EXPECT_EQ(post("/agents/learnings/L1/resolve", R"({"approved":"yes"})").status, 422);
}

TEST_F(AgentReviewRoutesTest, StaleWorkflowProposalIsAConflictAndAFreshOneIsApplied) {
    add_agent("a1", "Scout");
    // Staged against an existing manual workflow, while the agent's definition is "{}" and has no
    // "daily": the target no longer matches, hence the conflict.
    add_learning("stale", "workflow", "daily", "{}", R"({"trigger":{"type":"manual"}})");
    auto rx = state_.hub()->subscribe();
    const json conflict = ok_json(post("/agents/learnings/stale/resolve", R"({"approved":true})"));
    EXPECT_EQ(conflict["status"], "conflict");
    EXPECT_TRUE(conflict["message"].get<std::string>().starts_with("The workflow changed after this was proposed"));
    // A conflict settles the learning too, so it is announced like any other outcome.
    EXPECT_EQ(count_events(rx, "learning_resolved"), 1);

    // json::array is spelled out because nested braces alone could be read as an object.
    const json proposal = {{"trigger", {{"type", "manual"}}},
                           {"activities", json::array({{{"id", "a"}, {"intent", "do it"}}})}};
    add_learning("fresh", "workflow", "daily", proposal.dump(), "");
    EXPECT_EQ(ok_json(post("/agents/learnings/fresh/resolve", R"({"approved":true})")), json({{"status", "approved"}}));
    // Approval shows in two places: the definition stored in the agent's row and the binding table
    // below.
    const json def = json::parse(opt_text("SELECT frontmatter FROM agents WHERE id = 'a1'").value());
    EXPECT_TRUE(def["workflows"].contains("daily"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_workflows WHERE agent_id = 'a1' AND binding_name = 'daily'"), 1);

    // The empty hash fits a workflow that does not exist, so the unreadable content is the only
    // thing wrong here.
    add_learning("broken", "workflow", "other", "not json", "");
    const auto broken = post("/agents/learnings/broken/resolve", R"({"approved":true})");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(body_json(broken)["error"], "proposal content unparseable");
    // A failed apply gives the claim back, so the learning can be resolved again.
    EXPECT_EQ(ok_json(get("/agents/learnings/broken"))["status"], "pending");
}

// A "skill" tool that never answers until it is told to stop.
class StuckSkillTool final : public tools::Tool {
public:
    // Goes by the real tool's name, so that the replay picks this one from the registry it is
    // given.
    std::string_view name() const override { return "skill"; }
    std::string description() const override { return "Hangs."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    // Looks at the cancel flag every 5 ms and has no other way out, so the replay must set it once
    // its limit has passed or this call would never return.
    tools::ToolResult execute(const tools::ToolContext& ctx, json) const override {
        while (!ctx.cancel.is_cancelled()) std::this_thread::sleep_for(5ms);
        return tools::tool_result_error("stopped");
    }
};

// Starts with one learned skill, "own", on disk for agent a1, and a registry holding the real
// skill tool. SetUp does not serve: a test calls serve_with before its first request.
class LearnedSkillApprovalTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        state_.hub() = std::make_shared<EventHub>();
        write(own_file(), k_own);
        std::filesystem::create_directories(home_ / "orvo-skills");
        std::filesystem::create_directories(home_ / "user-skills");
        loader_ = tools::SkillLoader::create(home_ / "orvo-skills", home_ / "user-skills");
        // Set before load, so that the learned folder is among those read.
        loader_->set_learned_dir(home_ / "learned");
        loader_->load();
        state_.skill_loader() = loader_;
        state_.tools() = tools::ToolRegistry::create();
        // The tool shares the loader that state_ holds, so both work on one set of skills.
        state_.tools()->register_tool(tools::make_skill_tool(loader_, state_.store()));
        state_.bring_up_agents(home_);
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) VALUES ('a1', 'user', 'Scout', '', '', '{}')");
    }
    // Changes this test's own routes value before it is registered, as the tools and the limit
    // have to be in place by then.
    void serve_with(const std::shared_ptr<tools::ToolRegistry>& tools, std::chrono::milliseconds limit) {
        AgentsRoutes routes = state_.agents_routes();
        routes.skill_replay.tools = tools;
        routes.skill_replay.limit = limit;
        register_agents_handlers(std::move(routes), parts_.api);
        serve();
    }
    std::filesystem::path own_file() const { return home_ / "learned" / "a1" / "own" / "SKILL.md"; }
    // Binary mode keeps the line ends as given, so the file can be compared with k_own as it
    // stands.
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Here the action varies and the kind is fixed. A delete has no text and passes nullopt as its
    // content.
    void add_learning(const std::string& id, const std::string& action, const std::string& target,
                      const std::optional<std::string>& content, const std::string& hash) {
        sql("INSERT INTO pending_writes (id, agent_id, kind, action, target, content, gist, target_hash) "
            "VALUES (?1, 'a1', 'skill', ?2, ?3, ?4, 'gist', ?5)",
            {id, action, target, content, hash});
    }
    // Gives the body without looking at the HTTP status, so tests that expect an error post by
    // themselves.
    json resolve(const std::string& id) { return body_json(post("/agents/learnings/" + id + "/resolve", R"({"approved":true})")); }
    std::string status(const std::string& id) { return ok_json(get("/agents/learnings/" + id))["status"]; }

    static constexpr const char* k_own = "---\nname: own\ndescription: Mine\n---\nOwn body\n";
    static constexpr const char* k_conflict =
        "The skill changed after this was staged; the learning was discarded rather than overwriting it. The "
        "employee will re-learn if it still matters.";
    std::shared_ptr<tools::SkillLoader> loader_;
};

TEST_F(LearnedSkillApprovalTest, ApprovedWritesAreReplayedOnceTheirTargetIsAsStaged) {
    serve_with(state_.tools(), 60'000ms);
    // Taken while the file still holds k_own; a learning staged with this hash is good until the
    // file changes.
    const std::string hash = tools::skill_content_hash(own_file());
    const std::string changed = "---\nname: own\ndescription: Mine\n---\nBetter body\n";
    // Of these five, "create" has a free target and "update" the right hash. The others conflict:
    // a create over an existing skill, an update with a wrong hash and a delete of a skill that
    // isn't there.
    add_learning("create", "create", "fresh", "---\nname: fresh\ndescription: New\n---\nNew body\n", "");
    add_learning("create-taken", "create", "own", "---\nname: own\ndescription: Again\n---\nx\n", "");
    add_learning("stale", "update", "own", changed, "0000000000000000");
    add_learning("gone", "delete", "missing", std::nullopt, hash);
    add_learning("update", "update", "own", changed, hash);

    EXPECT_EQ(resolve("create"), json({{"status", "approved"}}));
    EXPECT_NE(orvo::test::read_file(home_ / "learned" / "a1" / "fresh" / "SKILL.md").find("New body"), std::string::npos);
    // Resolved before "update", because that one rewrites the file the next check expects
    // unchanged.
    for (const char* id : {"create-taken", "stale", "gone"}) {
        EXPECT_EQ(resolve(id), json({{"message", k_conflict}, {"status", "conflict"}})) << id;
        EXPECT_EQ(status(id), "conflict") << id;
    }
    EXPECT_EQ(orvo::test::read_file(own_file()), k_own);

    EXPECT_EQ(resolve("update"), json({{"status", "approved"}}));
    EXPECT_NE(orvo::test::read_file(own_file()).find("Better body"), std::string::npos);
    EXPECT_EQ(status("update"), "approved");

    // Now the staged fingerprint is stale for a delete staged before the update.
    add_learning("delete", "delete", "own", std::nullopt, hash);
    EXPECT_EQ(resolve("delete")["status"], "conflict");
    // Hashed again from the updated file, so this delete matches where the one before it did not.
    add_learning("delete-now", "delete", "own", std::nullopt, tools::skill_content_hash(own_file()));
    EXPECT_EQ(resolve("delete-now"), json({{"status", "approved"}}));
    EXPECT_FALSE(std::filesystem::exists(own_file()));
}

TEST_F(LearnedSkillApprovalTest, AToolErrorKeepsTheLearningPending) {
    serve_with(state_.tools(), 60'000ms);
    // The hash is right, so the target is not stale and the failure comes from the action
    // "rename", which the skill tool does not accept.
    add_learning("odd", "rename", "own", std::nullopt, tools::skill_content_hash(own_file()));
    const auto res = post("/agents/learnings/odd/resolve", R"({"approved":true})");
    EXPECT_EQ(res.status, 500);
    EXPECT_TRUE(body_json(res)["error"].get<std::string>().starts_with("apply failed: ")) << res.body;
    EXPECT_EQ(status("odd"), "pending");
}

TEST_F(LearnedSkillApprovalTest, AReplayPastItsLimitTimesOutAndStaysPending) {
    // A registry of its own, handed over through serve_with, puts the stuck tool in place of the
    // real one.
    auto stuck = tools::ToolRegistry::create();
    stuck->register_tool(std::make_shared<StuckSkillTool>());
    serve_with(stuck, 300ms);
    add_learning("slow", "create", "fresh", "---\nname: fresh\ndescription: New\n---\nx\n", "");
    const auto res = post("/agents/learnings/slow/resolve", R"({"approved":true})");
    EXPECT_EQ(res.status, 500);
    // The reply tells of the limit, not of the "stopped" the tool returns once cancelled.
    EXPECT_EQ(body_json(res)["error"], "apply failed: timed out");
    EXPECT_EQ(status("slow"), "pending");
}

TEST_F(AgentReviewRoutesTest, EventSourcesFromActiveBindings) {
    add_agent("a1", "Sales Bot");
    add_agent("a2", "Inbox");
    // Seven bindings, two sources. "off" is inactive, "blank" emits an empty name, "bad" has a
    // config that is no object and "noevent" names no event. "mail" and "mail2" both come to
    // gmail.new_email, which is listed once.
    sql("INSERT INTO agent_workflows (agent_id, binding_name, trigger_type, trigger_config, is_active, emit, description) "
        "VALUES ('a1', 'qualify', 'manual', '', 1, 'lead.created', 'qualifies'), "
        "       ('a1', 'off', 'manual', '', 0, 'never', NULL), "
        "       ('a1', 'blank', 'manual', '', 1, '', NULL), "
        "       ('a2', 'mail', 'watch', '{\"plugin\":\"gmail\",\"event\":\"new_email\",\"command\":\"x\"}', 1, NULL, NULL), "
        "       ('a1', 'mail2', 'watch', '{\"plugin\":\"gmail\",\"event\":\"new_email\"}', 1, NULL, NULL), "
        "       ('a2', 'bad', 'watch', '[1]', 1, NULL, NULL), "
        "       ('a2', 'noevent', 'watch', '{\"plugin\":\"gmail\"}', 1, NULL, NULL)");
    const json sources = ok_json(get("/agents/event-sources"))["sources"];
    ASSERT_EQ(sources.size(), 2u) << sources;
    // The label keeps the agent's name, while the value turns it into a slug: "Sales Bot" with
    // lead.created gives sales-bot.lead.created.
    EXPECT_EQ(sources[0], json({{"agentName", "Sales Bot"}, {"bindingName", "qualify"}, {"description", "qualifies"},
                                {"kind", "emit"}, {"label", "Sales Bot > lead.created"},
                                {"value", "sales-bot.lead.created"}}));
    EXPECT_EQ(sources[1]["value"], "gmail.new_email");
    EXPECT_EQ(sources[1]["kind"], "watch");
    EXPECT_TRUE(sources[1]["description"].is_null());
}

TEST_F(AgentReviewRoutesTest, OperationsFollowTheInterfacesAndThePolicy) {
    // Three interfaces are asked for, but the operations listed below all belong to "ledger"; the
    // other two add none to the total of ten.
    add_agent("a1", "Clerk", R"({"requires":{"interfaces":["ledger","CRM","calendar"]}})");
    EXPECT_EQ(ok_json(post("/agents/a1/activate", "")).value("status", ""), "active");
    sql("INSERT INTO entity_config (entity_type, entity_id, operation_policy) VALUES ('agent', 'a1', ?1)",
        {R"({"default":"always","operations":{"ledger.invoice.create":"blocked"}})"});
    const json ops = ok_json(get("/agents/a1/operations"));
    EXPECT_EQ(ops["configured"], true);
    EXPECT_EQ(ops["default"], "always");
    EXPECT_EQ(ops["interfaces"], json({"ledger", "CRM", "calendar"}));
    EXPECT_EQ(ops["total"], 10);
    for (const auto& op : ops["operations"]) {
        EXPECT_EQ(op["capability"], "ledger");
        const std::string name = op["operation"];
        // Three outcomes: an override wins; without one, a critical operation needs approval even
        // though the default is "always"; the rest follow the default.
        if (name == "ledger.invoice.create") {
            EXPECT_EQ(op["override"], "blocked");
            EXPECT_EQ(op["effective"], "blocked");
        } else if (op["critical"] == true) {
            EXPECT_EQ(op["effective"], "approval") << name;
        } else {
            EXPECT_EQ(op["effective"], "always") << name;
        }
    }
    // An unknown agent is answered with an empty, unconfigured policy whose default is "approval",
    // not with a 404.
    const json none = ok_json(get("/agents/nobody/operations"));
    EXPECT_EQ(none, json({{"configured", false}, {"default", "approval"}, {"interfaces", json::array()},
                          {"operations", json::array()}, {"total", 0}}));
}

}  // namespace
}  // namespace orvo::server::test
