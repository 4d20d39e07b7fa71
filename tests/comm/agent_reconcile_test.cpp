// Reconciling the personal Kinn with the local agents against the fake
// cloud on a loopback port and a real database: the order of the calls,
// that only our own entries are touched, and that a second run is quiet.
#include "comm/kinn/agent_reconcile.h"
#include "comm/kinn/agent_exposure.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/kinn/kinn_keys.h"
#include "db/agent_queries.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

using test::ScriptedResponse;

constexpr const char* kToken = "tok-R";
// The first eight characters become the bot's slug, bot_0f0e0d0c, which the tests compare
// literally.
constexpr const char* kBot = "0f0e0d0c-0b0a-4908-8706-050403020100";

ScriptedResponse json(nlohmann::json body) { return ScriptedResponse::text(200, body.dump(), "application/json"); }

// The Kinn id contains a slash on purpose: it has to appear as K%2F1 in request paths, or it would
// split into two segments.
nlohmann::json entry(std::string id, std::string slug, std::string name, std::string bot) {
    return {{"id", id}, {"slug", slug}, {"name", name}, {"kinnId", "K/1"}, {"botId", bot}};
}

// A database, a fake cloud and a client that share one token and bot id. Each test scripts the
// cloud's answers first, then runs the code and compares the recorded requests.
struct ReconcileFixture {
    ReconcileFixture() {
        // The copy must be in place before the store opens the same path.
        test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        client = std::make_shared<CloudClient>(cloud.base_url(), kToken, kBot, nullptr);
        (void)db::create_agent(*store, "assistant", std::nullopt, "Max", "", "", "{}", std::nullopt, std::nullopt);
    }
    // ASSERT_TRUE leaves only the function it stands in, so a failure here ends the helper and not
    // the test that called it.
    void add_agent(const std::string& id, const std::string& name, const std::string& description, bool exposed) {
        ASSERT_TRUE(db::create_agent(*store, id, std::nullopt, name, description, "", "{}", std::nullopt, std::nullopt));
        ASSERT_TRUE(db::set_agent_kinn_exposed(*store, id, exposed));
    }
    // K/1 comes first and is the one chosen while nothing is stored. Each run reads this list, so
    // the tests script it again before each one.
    void script_kinns() {
        cloud.script("GET", std::string("/api/v1/bots/") + kBot + "/kinns",
                     json({{"kinns",
                            {{{"kinnId", "K/1"}, {"kinnName", "Me"}, {"memberCount", 1}},
                             {{"kinnId", "K2"}, {"kinnName", "Team"}, {"memberCount", 3}}}}}));
    }
    // Method and target in the order received, so one comparison checks both which calls were made
    // and their sequence.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    // The inputs share the personal pointer with the fixture: a run stores its choice there, the
    // test can read it, and the next run starts from it.
    ReconcileInputs inputs() { return {.store = store, .bot_id = kBot, .personal_kinn_id = personal}; }

    test::TempDir dir;
    std::shared_ptr<db::Store> store;
    test::FakeCloudServer cloud{kToken};
    std::shared_ptr<CloudClient> client;
    // Starts without a value, as if no personal Kinn had been chosen before.
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal =
        std::make_shared<core::RwLock<std::optional<std::string>>>();
};

TEST(AgentReconcile, RemovesOnlyOurStaleEntriesAndRegistersTheExposedOnes) {
    ReconcileFixture f;
    f.add_agent("a1", "Sales Desk", "Helps sell", true);
    f.add_agent("a2", "Hidden", "", false);
    const std::string b8 = bot_slug(kBot);
    ASSERT_EQ(b8, "bot_0f0e0d0c");
    f.script_kinns();
    const std::string agents = "/api/v1/kinns/K%2F1/agents";
    // R0 has the bare bot slug and stands for the bot itself. R9 is ours but matches no exposed
    // agent, so it is stale. X1 belongs to another bot and has to survive.
    f.cloud.script("GET", agents,
                   json({{"agents",
                          {entry("R0", b8, "Max", kBot), entry("R9", b8 + "_old-agent", "Old Agent", kBot),
                           entry("X1", "bot_99999999_theirs", "Theirs", "other-bot")}}}));
    f.cloud.script("POST", agents, json({{"id", "R1"}, {"name", "Sales Desk"}, {"slug", b8 + "_sales-desk"}}));
    f.cloud.script("DELETE", agents + "/R9", ScriptedResponse::text(204, ""));
    const nlohmann::json after{{"agents",
                                {entry("R0", b8, "Max", kBot), entry("R1", b8 + "_sales-desk", "Sales Desk", kBot),
                                 entry("X1", "bot_99999999_theirs", "Theirs", "other-bot")}}};
    // Second answer for the same path, used by the list that is read again after the DELETE and
    // the POST.
    f.cloud.script("GET", agents, json(after));

    auto pairs = reconcile_agents(*f.client, f.inputs());
    ASSERT_TRUE(pairs) << pairs.error();
    // Stale entries go before new ones are registered, and the list is read once more at the end.
    // The hidden agent a2 causes no call.
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"GET /api/v1/bots/" + std::string(kBot) + "/kinns", "GET " + agents,
                                                   "DELETE " + agents + "/R9", "POST " + agents, "GET " + agents}));
    auto reqs = f.cloud.requests();
    // Index 3 is the POST in the sequence above. The slug is the bot slug, an underscore and the
    // name in lower case with a hyphen for the space: "Sales Desk" gives bot_0f0e0d0c_sales-desk.
    EXPECT_EQ(nlohmann::json::parse(reqs[3].body),
              (nlohmann::json{{"botId", kBot}, {"name", "Sales Desk"}, {"slug", b8 + "_sales-desk"},
                              {"description", "Helps sell"}}));
    for (const auto& r : reqs) EXPECT_EQ(r.headers.get("authorization").value_or(""), "Bearer tok-R");
    // The built-in agent is paired with the bot's own entry R0, the exposed one with its new
    // registration; a2 has no pair.
    EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, std::string>>{{"assistant", "R0"}, {"a1", "R1"}}));
    EXPECT_EQ((*db::get_agent(*f.store, "assistant"))->kinn_agent_id, "R0");
    EXPECT_EQ((*db::get_agent(*f.store, "a1"))->kinn_agent_id, "R1");
    // The first star goes through the read lock, the second through the optional.
    EXPECT_EQ(**f.personal->read(), "K/1");

    // A second run against the settled Kinn changes nothing.
    const std::size_t before = f.calls().size();
    f.script_kinns();
    f.cloud.script("GET", agents, json(after));
    f.cloud.script("GET", agents, json(after));
    ASSERT_TRUE(reconcile_agents(*f.client, f.inputs()));
    auto later = f.calls();
    // One read of the Kinns and two of the agents: the closing read happens even when there was
    // nothing to change.
    ASSERT_EQ(later.size(), before + 3);
    for (std::size_t i = before; i < later.size(); ++i) EXPECT_TRUE(later[i].starts_with("GET ")) << later[i];
}

TEST(AgentReconcile, PersonalKinnIsTheStoredOneWhileListed) {
    std::vector<Kinn> kinns{{.kinn_id = "A"}, {.kinn_id = "B"}};
    // A stored id counts only while it is still listed; otherwise the first Kinn is taken. An
    // empty list gives no Kinn even when an id is stored.
    EXPECT_EQ(choose_personal_kinn(kinns, std::nullopt), "A");
    EXPECT_EQ(choose_personal_kinn(kinns, std::string("B")), "B");
    EXPECT_EQ(choose_personal_kinn(kinns, std::string("gone")), "A");
    EXPECT_EQ(choose_personal_kinn({}, std::string("B")), std::nullopt);
}

TEST(AgentReconcile, BotIdentityAndOwnership) {
    const std::string b8 = bot_slug(kBot);
    // An identity slug is "bot_" in exact case with no further underscore. The rest may be empty;
    // a second underscore, as in bot_abc_x, marks the entry of a single agent.
    EXPECT_TRUE(is_bot_identity_slug("bot_"));
    EXPECT_TRUE(is_bot_identity_slug("bot_abc"));
    EXPECT_FALSE(is_bot_identity_slug("bot_abc_x"));
    EXPECT_FALSE(is_bot_identity_slug("Bot_abc"));
    // The slug does not fit kBot's own digits, yet the entry is ours: ownership follows the bot id
    // alone.
    KinnAgentInfo mine{.id = "1", .slug = "bot_other", .bot_id = kBot};
    KinnAgentInfo theirs{.id = "2", .slug = "bot_other", .bot_id = "x"};
    EXPECT_TRUE(is_own_bot_identity(mine, kBot));
    EXPECT_FALSE(is_own_bot_identity(theirs, kBot));
    // Another bot's entries are never planned for removal, whatever their slug.
    std::vector<KinnAgentInfo> listed{theirs, {.id = "3", .slug = b8 + "_gone", .bot_id = "x"}};
    // No local agents are passed, so an entry of ours with the slug ending in _gone would be
    // stale; only the bot id keeps it out of the plan.
    EXPECT_TRUE(plan_reconcile(listed, {}, kBot).removals.empty());
}

TEST(AgentReconcile, FailuresBeforeAnyChange) {
    struct Case {
        const char* name;
        bool kinns_fail;
        bool agents_fail;
        const char* error;
    };
    // The error starts with the step that failed, so the two rows can be told apart although the
    // cloud's answer is the same.
    const Case cases[] = {
        {"kinns", true, false, "list kinns: OrvoAI returned 500 Internal Server Error: down"},
        {"agents", false, true, "list agents: OrvoAI returned 500 Internal Server Error: down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReconcileFixture f;
        // An exposed agent without a registration gives the run something to POST, so the check
        // for GET calls below means something.
        f.add_agent("a1", "Sales Desk", "", true);
        if (c.kinns_fail)
            f.cloud.script("GET", std::string("/api/v1/bots/") + kBot + "/kinns", ScriptedResponse::text(500, "down"));
        else
            f.script_kinns();
        if (c.agents_fail) f.cloud.script("GET", "/api/v1/kinns/K%2F1/agents", ScriptedResponse::text(500, "down"));
        auto r = reconcile_agents(*f.client, f.inputs());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        for (const auto& call : f.calls()) EXPECT_TRUE(call.starts_with("GET ")) << call;
    }
}

TEST(AgentReconcile, NoKinnIsSuccessWithNothingDone) {
    ReconcileFixture f;
    f.cloud.script("GET", std::string("/api/v1/bots/") + kBot + "/kinns", json({{"kinns", nlohmann::json::array()}}));
    auto r = reconcile_agents(*f.client, f.inputs());
    ASSERT_TRUE(r);
    // No pairs and no error: the run stops after the first call and never asks for agents.
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(f.calls().size(), 1u);
}

TEST(AgentExposure, OnRegistersOffRemovesOurFirstEntryWithTheSlug) {
    ReconcileFixture f;
    f.add_agent("a1", "Sales Desk", "Helps sell", true);
    const std::string slug = bot_slug(kBot) + "_sales-desk";
    const std::string agents = "/api/v1/kinns/K%2F1/agents";
    *f.personal->write() = "K/1";
    ExposureTarget target{.store = f.store, .bot_id = kBot, .personal_kinn_id = f.personal};

    f.script_kinns();
    f.cloud.script("POST", agents, json({{"id", "R1"}, {"name", "Sales Desk"}, {"slug", slug}}));
    ASSERT_TRUE(apply_agent_exposure(*f.client, target, "a1", true));
    auto reqs = f.cloud.requests();
    // Switching on reads the Kinns and registers directly, without listing the agents first.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST " + agents);
    EXPECT_EQ(nlohmann::json::parse(reqs[1].body),
              (nlohmann::json{{"botId", kBot}, {"name", "Sales Desk"}, {"slug", slug}, {"description", "Helps sell"}}));
    EXPECT_EQ((*db::get_agent(*f.store, "a1"))->kinn_agent_id, "R1");

    f.script_kinns();
    // X1 has the slug but another bot id and is passed over. R1 is the first match of ours, and
    // R2, equally ours, stays: a single DELETE is expected.
    f.cloud.script("GET", agents,
                   json({{"agents",
                          {entry("X1", slug, "Sales Desk", "other-bot"), entry("R1", slug, "Sales Desk", kBot),
                           entry("R2", slug, "Sales Desk", kBot)}}}));
    f.cloud.script("DELETE", agents + "/R1", ScriptedResponse::text(204, ""));
    ASSERT_TRUE(apply_agent_exposure(*f.client, target, "a1", false));
    auto calls = f.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4], "DELETE " + agents + "/R1");
    // Switching off also clears the stored id, so the agent no longer points at the removed entry.
    EXPECT_EQ((*db::get_agent(*f.store, "a1"))->kinn_agent_id, std::nullopt);
}

}  // namespace
}  // namespace orvo::comm
