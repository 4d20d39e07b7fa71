// The agent routes that reach the OrvoAI cloud, over a real server, a
// migrated SQLite file and the fake cloud. The switches as the bot's Kinn
// and the workflows see them: activation registers an exposed agent and
// tells the workflows its connected accounts, an exposure change registers
// or withdraws it, deactivation and removal withdraw it, and removal says
// "agent.uninstalling" first. And a marketplace agent's update check and
// its update.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_sign_in.h"
#include "comm/kinn/kinn_keys.h"
#include "db/artifact_queries.h"
#include "handler_state_fixture.h"
#include "server/agents/agents_handlers.h"
#include "server/api_handlers.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::AgentFolder;
using orvo::test::eventually;
using orvo::test::RecordedRequest;
using namespace std::chrono_literals;

// Given both to the fake cloud and to the sign-in, so the two sides agree on it.
constexpr const char* kToken = "kinn-presence-token";

// Sets up the server state in SetUp but leaves serving to start(), so that a test can first choose
// its rows, folders and account. The tests add their agents before start(); signing in may come
// before or after it, which lets them look at both states.
class AgentCloudTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked before the state is used.
        if (HasFatalFailure()) return;
        state_.hub() = std::make_shared<EventHub>();
        state_.run_registry() = RunRegistry::create();
        // Sends the cloud calls to the local fake. The fake is a member and so already exists when
        // SetUp runs.
        state_.config().OrvoAI.ApiURL = cloud.base_url();
        // The state gets the sending end and the test keeps the receiving end, which is how
        // bus_events sees what the routes announce.
        auto [tx, rx] = tools::tool_event_bus();
        state_.tool_events() = std::make_shared<tools::ToolEventSender>(std::move(tx));
        bus = std::make_unique<tools::ToolEventReceiver>(std::move(rx));
        cloud.set_bot_id(kCloudBotId);
    }
    void start() {
        // The agents are brought up before the routes are registered, and serving comes last, so
        // that no request meets a half-built state.
        state_.bring_up_agents(home_);
        register_agents_handlers(state_.agents_routes(), parts_.api);
        serve();
    }
    void sign_in() { sign_in_to_cloud(home_, *store_, kToken); }
    // A row with its folder, exposed to the Kinn or not.
    void add_agent(const std::string& id, const std::string& name, bool exposed) {
        // The flag is bound as an integer, 1 or 0, for the kinn_exposed column.
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, is_enabled, kinn_exposed) "
            "VALUES (?1, 'user', ?2, 'd', '# A', '{}', 1, ?3)",
            {id, name, static_cast<std::int64_t>(exposed)});
        // The folder is named after the id, not the display name, and the manifest repeats that
        // id, which ties the folder to the row.
        AgentFolder(home_ / "user" / "agents" / id).front_matter("name: " + name).manifest(R"({"id":")" + id + R"("})")
            .write();
    }
    // The Kinn lists this bot's entry for `name` under `entry_id`.
    void list_in_kinn(const std::string& name, const std::string& entry_id) {
        // The slug is built from the bot id and the name, the same value registration sends. The
        // entry id is the cloud's own and differs from the agent's: a withdrawal of "a1" has to
        // address "ka9".
        const json list = {{"agents",
                            {{{"id", entry_id},
                              {"slug", comm::join_slugs(kCloudBotId, name)},
                              {"name", name},
                              {"kinnId", "k1"},
                              {"botId", kCloudBotId}}}}};
        cloud.script("GET", "/api/v1/kinns/k1/agents", orvo::test::ScriptedResponse::text(200, list.dump(), "application/json"));
    }
    // Matches method and target exactly and keeps the order of arrival. It looks once, without
    // waiting; called() does the waiting.
    std::vector<RecordedRequest> calls(const std::string& method, const std::string& target) const {
        std::vector<RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (r.method == method && r.target == target) out.push_back(r);
        return out;
    }
    // Polls, so a request that reaches the cloud after the route has answered still counts.
    bool called(const std::string& method, const std::string& target) const {
        return eventually([&] { return !calls(method, target).empty(); });
    }
    // The bus events so far, once `count` have come.
    std::vector<tools::ToolEvent> bus_events(std::size_t count) {
        // Collected outside the polling lambda, so events from earlier rounds are kept. Reading
        // takes them off the bus, and if the wait runs out fewer than `count` come back, which is
        // why callers check the size before indexing.
        std::vector<tools::ToolEvent> out;
        eventually([&] {
            while (auto e = bus->try_recv()) out.push_back(std::move(*e));
            return out.size() >= count;
        });
        return out;
    }

    orvo::test::FakeCloudServer cloud{kToken};
    std::unique_ptr<tools::ToolEventReceiver> bus;
};

TEST_F(AgentCloudTest, ActivationRegistersAnExposedAgentAndRetellsItsAccounts) {
    sign_in();
    add_agent("a1", "Alpha", true);
    // The insertion order is chosen to differ from the alphabetical one: "b" is added before "a",
    // which makes it the primary mail account, and "cal" comes last. Sorting by plugin and label
    // alone would put "a" ahead of "b" and fail the check below.
    ASSERT_TRUE(db::add_plugin_account_profile(*store_, "p-b", "a1", "mail", "b@x.io", "/cfg/b"));
    ASSERT_TRUE(db::add_plugin_account_profile(*store_, "p-a", "a1", "mail", "a@x.io", "/cfg/a"));
    ASSERT_TRUE(db::add_plugin_account_profile(*store_, "p-c", "a1", "cal", "c@x.io", "/cfg/c"));
    start();

    EXPECT_EQ(post("/agents/a1/activate", "").status, 200);
    // Fatal on failure, because the next line takes the first recorded call.
    ASSERT_TRUE(called("POST", "/api/v1/kinns/k1/agents"));
    const json sent = json::parse(calls("POST", "/api/v1/kinns/k1/agents")[0].body);
    EXPECT_EQ(sent["name"], "Alpha");
    EXPECT_EQ(sent["slug"], comm::join_slugs(kCloudBotId, "Alpha"));
    EXPECT_EQ(sent["botId"], kCloudBotId);

    // By plugin, the primary (the first added) first, then by label.
    const auto events = bus_events(3);
    ASSERT_EQ(events.size(), 3u);
    std::vector<std::string> labels;
    for (const auto& e : events) {
        EXPECT_EQ(e.source, "account.connected");
        EXPECT_EQ(e.origin, "activate:agent:a1");
        EXPECT_EQ(e.payload->at("agent_id"), "a1");
        labels.push_back(e.payload->at("plugin").get<std::string>() + ":" +
                         e.payload->at("account_label").get<std::string>());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"cal:c@x.io", "mail:b@x.io", "mail:a@x.io"}));
    EXPECT_EQ(events[0].payload->at("config_dir"), "/cfg/c");
}

// The account is signed in, so the absence of cloud calls comes from the agent's own flag and not
// from a missing sign-in. All three switches are tried: activate, deactivate and remove.
TEST_F(AgentCloudTest, AnAgentTheUserDidNotExposeNeverReachesTheKinn) {
    sign_in();
    add_agent("a1", "Alpha", false);
    start();
    EXPECT_EQ(post("/agents/a1/activate", "").status, 200);
    EXPECT_EQ(post("/agents/a1/deactivate", "").status, 200);
    EXPECT_EQ(del("/agents/a1").status, 200);
    // The removal's own event is the last thing it does before its answer.
    const auto events = bus_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "agent.uninstalling");
    for (const auto& r : cloud.requests()) EXPECT_EQ(r.target.find("/kinns"), std::string::npos) << r.target;
}

// The agent's row does not hold the cloud's entry id; the listing scripted here supplies it, and
// the DELETE must carry that id.
TEST_F(AgentCloudTest, DeactivationWithdrawsTheAgentsEntry) {
    sign_in();
    add_agent("a1", "Alpha", true);
    list_in_kinn("Alpha", "ka9");
    start();
    EXPECT_EQ(post("/agents/a1/deactivate", "").status, 200);
    EXPECT_TRUE(called("DELETE", "/api/v1/kinns/k1/agents/ka9"));
}

TEST_F(AgentCloudTest, RemovalAnnouncesItselfAndWithdrawsTheAgent) {
    sign_in();
    add_agent("a1", "Alpha", true);
    list_in_kinn("Alpha", "ka9");
    start();
    EXPECT_EQ(ok_json(del("/agents/a1")), json({{"message", "Agent deleted"}}));
    EXPECT_TRUE(called("DELETE", "/api/v1/kinns/k1/agents/ka9"));
    const auto events = bus_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "agent.uninstalling");
    EXPECT_EQ(events[0].origin, "uninstall:agent:a1");
    // Compares the whole payload, so an extra key fails as well as a missing one.
    EXPECT_EQ(*events[0].payload, json({{"agent_id", "a1"}, {"name", "Alpha"}}));
}

TEST_F(AgentCloudTest, AnExposureChangeRegistersOrWithdraws) {
    sign_in();
    add_agent("a1", "Alpha", false);
    start();
    EXPECT_EQ(put("/agents/a1", R"({"kinnExposed":true})").status, 200);
    // Waits for the registration before the listing is changed, which keeps the two halves of the
    // test apart.
    ASSERT_TRUE(called("POST", "/api/v1/kinns/k1/agents"));

    // Scripted at this point because the withdrawal needs an entry to find; the agent was not
    // exposed at the start.
    list_in_kinn("Alpha", "ka9");
    EXPECT_EQ(put("/agents/a1", R"({"kinnExposed":false})").status, 200);
    EXPECT_TRUE(called("DELETE", "/api/v1/kinns/k1/agents/ka9"));
    // The same value again changes nothing in the cloud.
    const auto before = cloud.requests().size();
    EXPECT_EQ(put("/agents/a1", R"({"kinnExposed":false})").status, 200);
    // The built-in id is accepted with 200 too, and must add nothing to the count either.
    EXPECT_EQ(put("/agents/assistant", R"({"kinnExposed":true})").status, 200);
    EXPECT_EQ(cloud.requests().size(), before);
}

// There is no sign-in here. Registering and withdrawing fail, but the failure goes to the log and
// the routes still answer 200.
TEST_F(AgentCloudTest, WithoutACloudAccountTheSwitchesStillAnswer) {
    orvo::test::LogCapture logs;
    add_agent("a1", "Alpha", true);
    start();
    EXPECT_EQ(post("/agents/a1/activate", "").status, 200);
    EXPECT_TRUE(eventually([&] { return logs.text().find("failed to register agent in kinn") != std::string::npos; }));
    EXPECT_EQ(post("/agents/a1/deactivate", "").status, 200);
    EXPECT_TRUE(eventually([&] { return logs.text().find("failed to deregister agent from kinn") != std::string::npos; }));
    // Both attempts stop before a request is sent, so the fake has recorded nothing.
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AgentCloudTest, TheUpdateCheckComparesThePackageWithTheMarketplace) {
    add_agent("user1", "Mine", false);  // the start-up's own kind, "user"
    // Of the two marketplace rows, "m1" has a package path whose manifest gives the local version,
    // while "m2" has none and is later reported as "unknown".
    sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter, qapp_path) "
        "VALUES ('m1', 'AGNT-ABCD-EF12', 'Market', 'd', '# M', '{}', ?1)",
        {(home_ / "orvo" / "agents" / "market").string()});
    sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
        "VALUES ('m2', 'AGNT-ABCD-EF13', 'Loose', 'd', '# M', '{}')");
    AgentFolder(home_ / "orvo" / "agents" / "market").manifest(R"({"id":"m1","version":"0.9.0"})").write();
    start();

    // Not linked: a state of the data folder, not a fault.
    const auto unlinked = post("/agents/m1/check-update", "");
    EXPECT_EQ(unlinked.status, 409);
    EXPECT_EQ(body_json(unlinked), json({{"error", "no bot_id configured"}}));
    sign_in();

    // The kind "user" settles the answer locally; the check after it confirms that the cloud was
    // not asked.
    EXPECT_EQ(ok_json(post("/agents/user1/check-update", "")),
              json({{"hasUpdate", false}, {"message", "User-created agent \u2014 no marketplace updates available"}}));
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(ok_json(post("/agents/m1/check-update", "")),
              json({{"hasUpdate", true}, {"localVersion", "0.9.0"}, {"remoteVersion", "1.0.0"}}));
    EXPECT_EQ(calls("GET", "/api/v1/skills/m1").size(), 1u);
    // The manifest is rewritten while the server runs. The next check must read it from disk
    // again: 1.0.0 against 1.0.0 is no update, where 0.9.0 was one.
    AgentFolder(home_ / "orvo" / "agents" / "market").manifest(R"({"id":"m1","version":"1.0.0"})").write();
    EXPECT_EQ(ok_json(post("/agents/m1/check-update", ""))["hasUpdate"], false);
    // An unknown local version counts as out of date, so an update is offered.
    EXPECT_EQ(ok_json(post("/agents/m2/check-update", "")),
              json({{"hasUpdate", true}, {"localVersion", "unknown"}, {"remoteVersion", "1.0.0"}}));

    // A refusal by the cloud is reported inside the answer as "error" with hasUpdate false,
    // whereas an unknown agent is the route's own 404.
    cloud.script("GET", "/api/v1/skills/m1", orvo::test::ScriptedResponse::text(404, "gone"));
    EXPECT_EQ(ok_json(post("/agents/m1/check-update", "")),
              json({{"error", "OrvoAI returned 404 Not Found: gone"}, {"hasUpdate", false}}));
    EXPECT_EQ(post("/agents/nobody/check-update", "").status, 404);
}

TEST_F(AgentCloudTest, AnUpdateInstallsTheMarketplacesPackageOverTheAgent) {
    add_agent("user1", "Mine", false);
    sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
        "VALUES ('m1', 'AGNT-ABCD-EF12', 'My Agent', 'd', '# old', '{}')");
    start();
    // Asked before the sign-in on purpose: the kind is checked ahead of the account, so a
    // user-created agent gets 400 and not the 409 that "m1" gets below.
    const auto refused = post("/agents/user1/apply-update", "");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused),
              json({{"error", "validation error: Cannot update a user-created agent from marketplace"}}));
    EXPECT_EQ(post("/agents/m1/apply-update", "").status, 409);
    sign_in();
    // Neither refusal reached the cloud, and signing in sends nothing by itself.
    EXPECT_TRUE(cloud.requests().empty());

    // The id must stay "m1" while the content is replaced: the row began with "# old" and no
    // package path, and afterwards has other text and a path.
    const json done = ok_json(post("/agents/m1/apply-update", ""));
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["agent"]["id"], "m1");
    EXPECT_NE(done["agent"]["agentMd"], "# old");
    EXPECT_TRUE(done["agent"]["qappPath"].is_string()) << done.dump();
}

}  // namespace
}  // namespace orvo::server::test
