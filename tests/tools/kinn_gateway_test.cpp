// The kinn tool over the real gateway plugin, connected to the scripted
// gateway and the fake cloud REST API on 127.0.0.1: what the model reads
// comes from the cloud's answers, and what it sends arrives at the gateway
// as message frames.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "comm/gateway/orvoai_plugin.h"
#include "secrets/credential.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"
#include "support/temp_dir.h"
#include "tools/kinn_tool/kinn_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::FakeCloudServer;
using test::FakeGateway;
using test::ScriptedResponse;

const bool keyed = secrets::init_encryptor(secrets::key_from_secret("kinn-gateway-test-key"));

comm::GatewayTimings quick() {
    comm::GatewayTimings t;
    t.auth_timeout = 2s;
    return t;
}

// The payloads of the message frames the gateway got, in order.
std::vector<json> sent_messages(const FakeGateway& gw) {
    std::vector<json> out;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 6) out.push_back(json::parse(FakeGateway::payload_of(r.data)));
    return out;
}

class KinnGatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyed || secrets::credential_encryptor().initialized());
        gw.set_auth_ok(R"({"ok":true,"token":"tok-R"})");
        gw.answer_joins(true);
        cloud.set_bot_id("B");
        auto connected = plugin->connect(
            {{"gateway", gw.url()}, {"bot_id", "B"}, {"token", "tok-old"}, {"api_server", cloud.base_url()}});
        ASSERT_TRUE(connected) << connected.error().to_string();
        ctx.allowed_paths = {tmp.path().string()};
    }
    void TearDown() override { (void)plugin->disconnect(); }

    ToolResult call(json input) { return tool->execute(ctx, std::move(input)); }
    void answer(const std::string& method, const std::string& target, const json& body, int status = 200) {
        cloud.script(method, target, ScriptedResponse::text(status, body.dump(), "application/json"));
    }

    test::TempDir tmp;
    FakeGateway gw;
    FakeCloudServer cloud{"tok-R"};
    std::shared_ptr<comm::OrvoAIPlugin> plugin = std::make_shared<comm::OrvoAIPlugin>(quick());
    std::shared_ptr<Tool> tool = make_kinn_tool(plugin);
    ToolContext ctx;
};

TEST_F(KinnGatewayTest, KinnsAndTheirMembersComeFromTheCloudInItsOrder) {
    answer("GET", "/api/v1/bots/B/kinns",
           json::parse(R"({"kinns":[{"kinnId":"k2","kinnName":"Team","description":"shared","memberCount":9},
                                    {"kinnId":"k1","kinnName":"Mine","description":null,"memberCount":1}]})"));
    auto listed = call({{"resource", "kinn"}, {"action", "list"}});
    ASSERT_FALSE(listed.is_error) << listed.content;
    // Members in declared order.
    EXPECT_EQ(listed.content, nlohmann::ordered_json::parse(R"([{"id":"k2","name":"Team","description":"shared"},
                                              {"id":"k1","name":"Mine"}])")
                                  .dump(2));

    answer("GET", "/api/v1/kinns/k2/agents",
           json::parse(R"({"agents":[{"id":"a1","slug":"scout","name":"Scout","description":"d","kinnId":"k2",
                                      "botId":"b9","botName":"Other","botSlug":"other","status":"on"}]})"));
    auto members = call({{"resource", "kinn"}, {"action", "members"}, {"kinn_id", "k2"}});
    ASSERT_FALSE(members.is_error) << members.content;
    EXPECT_EQ(json::parse(members.content),
              json::parse(R"([{"id":"a1","bot_id":"b9","name":"Scout","slug":"scout","bot_name":"Other",
                               "bot_slug":"other"}])"));

    // A failing cloud is the tool's error, not an empty list.
    answer("GET", "/api/v1/bots/B/kinns", {{"error", "boom"}}, 500);
    auto failed = call({{"resource", "kinn"}, {"action", "list"}});
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(failed.content.starts_with("Failed to list kinns: ")) << failed.content;
    EXPECT_TRUE(failed.content.ends_with(". Do not retry — this is a communication error.")) << failed.content;
    for (const auto& r : cloud.requests()) EXPECT_EQ(r.headers.get("authorization"), "Bearer tok-R") << r.target;
}

TEST_F(KinnGatewayTest, AChannelSendResolvesMentionsFromTheCloudAndReachesTheGateway) {
    answer("GET", "/api/v1/bots/B/channels",
           json::parse(R"({"channels":[{"channelId":"ch1","channelName":"general","kinnId":"k1",
                                        "kinnName":"Acme","conversationId":"cv-ch1"}]})"));
    answer("GET", "/api/v1/kinns/k1/agents",
           json::parse(R"({"agents":[{"id":"a1","slug":"scout","name":"Scout","description":"","kinnId":"k1",
                                      "botId":"b1","botName":"Acme Bot","botSlug":"acme","status":"on"}]})"));
    answer("GET", "/api/v1/bots/B/channels/ch1/members",
           json::parse(R"({"members":[{"botId":"b7","botName":"Carol","isOnline":true}]})"));
    auto sent = call({{"resource", "channel"},
                      {"action", "send"},
                      {"channel_id", "ch1"},
                      {"text", "Please review"},
                      {"mention", "@scout, carol, Zed"}});
    ASSERT_FALSE(sent.is_error) << sent.content;
    EXPECT_EQ(sent.content,
              "Message sent to channel ch1 Handed off to 2 mentioned employee(s). Could not resolve: Zed — sent "
              "without mentioning them.");
    ASSERT_TRUE(test::eventually([&] { return sent_messages(gw).size() == 1; }));
    const json frame = sent_messages(gw).front();
    EXPECT_EQ(frame["conversationId"], "conv-ch1");  // the gateway's answer to the channel's JOIN
    EXPECT_EQ(frame["stream"], "channel");
    EXPECT_EQ(frame["content"]["text"], "<@a1> <@b7> Please review");
    EXPECT_EQ(frame["content"]["metadata"]["senderKind"], "agent");
}

TEST_F(KinnGatewayTest, ADirectMessageCarriesTheUploadedFile) {
    const auto path = tmp.path() / "report.txt";
    std::ofstream(path) << "numbers";
    answer("POST", "/api/v1/files/upload",
           {{"fileId", "f1"}, {"filename", "report.txt"}, {"mimeType", "text/plain"}, {"size", 7},
            {"url", "https://files.example/f1"}});
    // The peer's conversation, as the gateway tells it.
    gw.inject(FakeGateway::frame(4, R"({"conversationId":"cv-dm","peerId":"peer-1","peerType":"agent"})"));
    ASSERT_TRUE(test::eventually([&] {
        return !call({{"resource", "dm"}, {"action", "send"}, {"to", "peer-1"}, {"text", "ping"}}).is_error;
    }));
    auto sent = call({{"resource", "dm"}, {"action", "send"}, {"to", "peer-1"}, {"text", "see"},
                      {"path", path.string()}});
    ASSERT_FALSE(sent.is_error) << sent.content;
    EXPECT_EQ(sent.content, "DM with the attached file sent to peer-1");
    ASSERT_TRUE(test::eventually([&] { return sent_messages(gw).size() == 2; }));
    const json frame = sent_messages(gw).back();
    EXPECT_EQ(frame["conversationId"], "cv-dm");
    EXPECT_EQ(frame["stream"], "dm");
    EXPECT_EQ(frame["content"]["text"], "see");
    ASSERT_TRUE(frame["content"].contains("attachments")) << frame.dump();
    EXPECT_EQ(frame["content"]["attachments"][0]["fileId"], "f1");
    bool uploaded = false;
    for (const auto& r : cloud.requests())
        uploaded = uploaded || (r.method == "POST" && r.target == "/api/v1/files/upload" &&
                                r.body.find("numbers") != std::string::npos);
    EXPECT_TRUE(uploaded);

    // After the link is gone the tool says so and nothing more is sent.
    ASSERT_TRUE(plugin->disconnect());
    auto offline = call({{"resource", "dm"}, {"action", "send"}, {"to", "peer-1"}, {"text", "late"}});
    EXPECT_TRUE(offline.is_error);
    EXPECT_EQ(sent_messages(gw).size(), 2u);
}

}  // namespace
}  // namespace orvo::tools
