// The real program on a loopback ephemeral port: the primary agent on an
// empty data directory, and a user agent folder picked up at the next start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Runs the real program, reads its agent routes over HTTP, then writes agent folders into its home
// and restarts it, since a start is when they are loaded. The tests read through this helper: a
// failed request gives null, a status other than 200 is reported but the body is still parsed, and
// a body that isn't JSON gives a discarded value instead of an exception.
json get_json(const orvo::test::OrvoProcess& orvo, const std::string& path) {
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1" + path);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
}

TEST(AgentsBinary, PrimaryAgentThenAUserAgentAfterRestart) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto list = get_json(orvo, "/agents");
    ASSERT_EQ(list["total"], 1) << list.dump();
    EXPECT_EQ(list["agents"][0]["id"], "assistant");
    EXPECT_EQ(list["agents"][0]["name"], "Orvo");
    EXPECT_EQ(get_json(orvo, "/agents/active")["agents"][0]["agentId"], "assistant");
    EXPECT_EQ(get_json(orvo, "/agents/assistant")["agent"]["id"], "assistant");

    // Written while the program runs and looked for only after the restart. The name comes from
    // the front matter, not from the folder "x".
    orvo::test::AgentFolder(orvo.home() / "user" / "agents" / "x").front_matter("name: Xena").write();
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    list = get_json(orvo, "/agents");
    ASSERT_EQ(list["total"], 2) << list.dump();
    json xena;
    // Found by name, because the test does not know the id the program gave it.
    for (const auto& a : list["agents"]) {
        if (a["name"] == "Xena") xena = a;
    }
    ASSERT_TRUE(xena.is_object());
    EXPECT_EQ(xena["source"], "user");
    // The new agent counts as active at once; nothing here activated it.
    EXPECT_EQ(get_json(orvo, "/agents/active")["count"], 2);
    EXPECT_EQ(get_json(orvo, "/agents/" + xena["id"].get<std::string>())["agent"]["name"], "Xena");
}

// Each user agent's agent.json goes through the definition reader at start:
// one that breaks a rule is not loaded and the log says why; a binding that
// does not read is dropped alone; the active list counts what loaded.
TEST(AgentsBinary, UserAgentDefinitionsAtStartUp) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const auto agents = orvo.home() / "user" / "agents";
    using orvo::test::AgentFolder;
    AgentFolder(agents / "reserved")
        .front_matter("name: Reserved")
        .agent_json(R"({"memory":{"topics":[{"slug":"memory","description":"x"}]}})")
        .write();
    AgentFolder(agents / "sourceless")
        .front_matter("name: Sourceless")
        .agent_json(R"({"workflows":{"w":{"trigger":{"type":"event"}}}})")
        .write();
    // The object itself is valid; the stray "x" is the fourth character, hence "column 4" in the
    // log.
    AgentFolder(agents / "broken").front_matter("name: Broken").agent_json("{} x").write();
    // The manifest fixes the id, so the agent can be found below. "bad" is dropped for its capital
    // "Manual", leaving one workflow; web-search draws a warning but still counts, making two
    // skills.
    AgentFolder(agents / "good")
        .front_matter("name: Good")
        .manifest(R"({"id":"good-1"})")
        .agent_json(R"({"skills":["web-search","@acme/skills/notes"],"workflows":{
            "daily":{"trigger":{"type":"schedule","cron":"0 9 * * *"},"activities":[{"id":"a","intent":"x"}]},
            "bad":{"trigger":{"type":"Manual"}}}})")
        .write();
    ASSERT_TRUE(orvo.restart()) << orvo.error();

    const std::string out = orvo.output();
    for (const char* said : {"manifest error: memory topic slug 'memory' is reserved",
                             "manifest error: workflow 'w' event trigger must have at least one source",
                             "manifest error: agent.json: trailing characters at line 1 column 4",
                             "skipping workflow with invalid schema workflow=bad",
                             "skill ref is not a qualified name \xE2\x80\x94 cascade install may skip it skill_ref=web-search"}) {
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    }
    // The qualified reference must draw no warning.
    EXPECT_EQ(out.find("skill_ref=@acme"), std::string::npos) << out;
    // Counts each time the message occurs: once each for reserved, sourceless and broken, so good
    // must not add a fourth.
    std::size_t failed = 0;
    for (auto p = out.find("failed to load user agent"); p != std::string::npos;
         p = out.find("failed to load user agent", p + 1))
        ++failed;
    EXPECT_EQ(failed, 3u) << out;

    auto list = get_json(orvo, "/agents");
    // The primary agent and "good".
    EXPECT_EQ(list["total"], 2) << list.dump();
    // Without this flag the loop would pass unnoticed if good-1 were not in the list.
    bool seen = false;
    const auto active = get_json(orvo, "/agents/active");
    for (const auto& a : active["agents"]) {
        if (a["agentId"] != "good-1") continue;
        seen = true;
        EXPECT_EQ(a["hasConfig"], true);
        EXPECT_EQ(a["workflowCount"], 1);
        EXPECT_EQ(a["skillCount"], 2);
    }
    EXPECT_TRUE(seen) << active.dump();
}

}  // namespace
}  // namespace orvo::server::test
