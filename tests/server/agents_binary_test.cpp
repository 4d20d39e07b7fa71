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

// Failures are recorded without ending the test. With no response the result is null, so a
// caller's lookups give null and its comparisons fail. A body that is not JSON gives a discarded
// value instead of a parse exception here.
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
    // The total is asserted because the next lines index element 0.
    ASSERT_EQ(list["total"], 1) << list.dump();
    EXPECT_EQ(list["agents"][0]["id"], "assistant");
    EXPECT_EQ(list["agents"][0]["name"], "Orvo");
    EXPECT_EQ(get_json(orvo, "/agents/active")["agents"][0]["agentId"], "assistant");
    EXPECT_EQ(get_json(orvo, "/agents/assistant")["agent"]["id"], "assistant");

    // The folder names no id, so the test later takes the id from the list. The restart makes the
    // program read the folder during its start.
    orvo::test::AgentFolder(orvo.home() / "user" / "agents" / "x").front_matter("name: Xena").write();
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    list = get_json(orvo, "/agents");
    ASSERT_EQ(list["total"], 2) << list.dump();
    json xena;
    // The agent is searched by name, as the list's order is not part of the test. Without a match
    // xena stays null and the is_object assertion stops the test before its fields are read.
    for (const auto& a : list["agents"]) {
        if (a["name"] == "Xena") xena = a;
    }
    ASSERT_TRUE(xena.is_object());
    EXPECT_EQ(xena["source"], "user");
    EXPECT_EQ(get_json(orvo, "/agents/active")["count"], 2);
    EXPECT_EQ(get_json(orvo, "/agents/" + xena["id"].get<std::string>())["agent"]["name"], "Xena");
}

}  // namespace
}  // namespace orvo::server::test
