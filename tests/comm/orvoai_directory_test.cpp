// The gateway plugin's directory and upload operations, over the scripted
// gateway and the fake cloud REST API on 127.0.0.1.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "comm/gateway/orvoai_plugin.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"

namespace orvo::comm {
namespace {

using namespace std::chrono_literals;
using test::FakeCloudServer;
using test::FakeGateway;
using test::ScriptedResponse;

// A plugin connected to `gw` whose AUTH_OK rotated the token to "tok-R";
// the cloud takes only that token.
struct Linked {
    // Both servers are declared before the plugin, so the plugin is destroyed first, while they
    // are still running.
    FakeGateway gw;
    FakeCloudServer cloud{"tok-R"};
    OrvoAIPlugin plugin;
    Linked() {
        // The plugin connects with "tok-old", which the cloud does not take, so a cloud call can
        // succeed only with the rotated token.
        gw.set_auth_ok(R"({"ok":true,"token":"tok-R"})");
        cloud.set_bot_id("B");
        auto connected =
            plugin.connect({{"gateway", gw.url()}, {"bot_id", "B"}, {"token", "tok-old"}, {"api_server", cloud.base_url()}});
        // A fatal ASSERT cannot be used in a constructor, because it returns a value. The
        // conditional keeps error() from being called on a successful result.
        EXPECT_TRUE(connected) << (connected ? "" : connected.error().to_string());
    }
    // "METHOD target" of each request the cloud got, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    // Scripts one JSON answer for an exact method and target, query string included. A call that
    // asks for another target does not get it.
    void answer(const std::string& method, const std::string& target, const nlohmann::json& body, int status = 200) {
        cloud.script(method, target, ScriptedResponse::text(status, body.dump(), "application/json"));
    }
};

nlohmann::json channel(const std::string& id, const std::string& name, const std::string& kinn = "k1") {
    return {{"channelId", id}, {"channelName", name}, {"kinnId", kinn}, {"kinnName", "Kinn " + kinn}, {"conversationId", "cv-" + id}};
}

// The cloud operations depend on what a connect sets up. Without one they must return the error
// value not_connected rather than try a request.
TEST(OrvoAIDirectory, BeforeTheFirstConnectEveryCloudOperationIsNotConnected) {
    OrvoAIPlugin plugin;
    EXPECT_EQ(plugin.list_channels().error(), CommError::not_connected());
    EXPECT_EQ(plugin.list_kinns().error(), CommError::not_connected());
    EXPECT_EQ(plugin.get_kinn("k").error(), CommError::not_connected());
    EXPECT_EQ(plugin.list_channel_messages("c", 5).error(), CommError::not_connected());
    EXPECT_EQ(plugin.list_kinn_agents("k").error(), CommError::not_connected());
    EXPECT_EQ(plugin.list_channel_members("c").error(), CommError::not_connected());
    EXPECT_EQ(plugin.create_kinn_channel("Daily", std::nullopt).error(), CommError::not_connected());
    EXPECT_EQ(plugin.upload_attachment("a.txt", "text/plain", "hello").error(), CommError::not_connected());
    EXPECT_EQ(plugin.create_kinn_channel("Daily", std::nullopt).error().to_string(), "not connected");
}

TEST(OrvoAIDirectory, ListingsKeepTheCloudsOrderAndDropWhatTheRecordsDoNotCarry) {
    Linked l;
    l.answer("GET", "/api/v1/bots/B/channels",
             {{"channels", {channel("c3", "Three", "k2"), channel("c1", "One"), channel("c2", "Two")}}});
    auto channels = l.plugin.list_channels();
    ASSERT_TRUE(channels) << channels.error().to_string();
    ASSERT_EQ(channels->size(), 3u);
    // The cloud's order c3, c1, c2 must be kept; sorting by id or by name would put another
    // channel first.
    EXPECT_EQ((*channels)[0].channel_id, "c3");
    EXPECT_EQ((*channels)[0].channel_name, "Three");
    EXPECT_EQ((*channels)[0].kinn_id, "k2");
    EXPECT_EQ((*channels)[0].kinn_name, "Kinn k2");
    EXPECT_EQ((*channels)[2].channel_id, "c2");

    l.answer("GET", "/api/v1/bots/B/kinns",
             nlohmann::json::parse(R"({"kinns":[{"kinnId":"K/1","kinnName":"Mine","description":null,"memberCount":3},
                                                {"kinnId":"K2","kinnName":"Team","description":"shared","memberCount":9}]})"));
    auto kinns = l.plugin.list_kinns();
    ASSERT_TRUE(kinns) << kinns.error().to_string();
    ASSERT_EQ(kinns->size(), 2u);
    EXPECT_EQ((*kinns)[0].id, "K/1");
    EXPECT_EQ((*kinns)[0].name, "Mine");
    EXPECT_EQ((*kinns)[0].description, std::nullopt);
    EXPECT_EQ((*kinns)[1].description, "shared");

    // The name is "Personal" and not the "Mine" of the listing above, so get_kinn asks the cloud
    // itself and does not look into the earlier listing.
    auto one = l.plugin.get_kinn("K/1");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(one->id, "K/1");
    EXPECT_EQ(one->name, "Personal");

    l.answer("GET", "/api/v1/bots/B/channels/c%2F1/members",
             nlohmann::json::parse(R"({"members":[{"botId":"b1","botName":"Ann","botSlug":"ann","role":"","isOnline":false},
                                                  {"botId":"b2","botName":"Bo","role":"admin","isOnline":true}]})"));
    // The slash in the id must be sent as %2F. Left as it is, it would split the id into two path
    // segments and miss the scripted answer.
    auto members = l.plugin.list_channel_members("c/1");
    ASSERT_TRUE(members) << members.error().to_string();
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].bot_id, "b1");
    EXPECT_EQ((*members)[0].bot_name, "Ann");
    // An empty role is reported as no role, so callers have only one form of "none" to handle.
    EXPECT_EQ((*members)[0].role, std::nullopt);
    EXPECT_FALSE((*members)[0].is_online);
    EXPECT_EQ((*members)[1].role, "admin");
    EXPECT_TRUE((*members)[1].is_online);

    l.answer("GET", "/api/v1/kinns/K%2F1/agents",
             nlohmann::json::parse(R"({"agents":[{"id":"a1","slug":"s1","name":"N1","description":"d","kinnId":"K/1",
                                                  "botId":"b9","botName":"Other","botSlug":"other","status":"on"}]})"));
    auto agents = l.plugin.list_kinn_agents("K/1");
    ASSERT_TRUE(agents) << agents.error().to_string();
    ASSERT_EQ(agents->size(), 1u);  // another bot's entry too
    const KinnAgent& a = agents->front();
    EXPECT_EQ((std::vector<std::string>{a.agent_id, a.bot_id, a.name, a.slug, a.bot_name, a.bot_slug}),
              (std::vector<std::string>{"a1", "b9", "N1", "s1", "Other", "other"}));

    for (const auto& r : l.cloud.requests()) EXPECT_EQ(r.headers.get("authorization"), "Bearer tok-R") << r.target;
}

TEST(OrvoAIDirectory, MessagesAlwaysSendTheLimitAndKeepUnreadablePayloads) {
    Linked l;
    l.answer("GET", "/api/v1/bots/B/channels/c1/messages?limit=20",
             nlohmann::json::parse(R"({"messages":[
                 {"msgId":"m1","senderId":"b2","payload":"not json","createdAt":"2025-01-01T00:00:00Z","seq":1},
                 {"msgId":"m2","senderId":"b3","payload":{"content":{"text":"hi"},"metadata":{"role":"agent"}},"createdAt":"t2","seq":2},
                 {"msgId":"m3","senderId":"b4","payload":{"content":{"text":"plain"},"metadata":{"role":""}},"createdAt":"t3","seq":3}]})"));
    auto messages = l.plugin.list_channel_messages("c1", 20);
    ASSERT_TRUE(messages) << messages.error().to_string();
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, "m1");
    EXPECT_EQ((*messages)[0].from, "b2");
    // A payload that is a string and not an object gives empty content and no role, but the
    // message keeps its place in the list with its id, sender and time.
    EXPECT_EQ((*messages)[0].content, "");
    EXPECT_EQ((*messages)[0].role, std::nullopt);
    EXPECT_EQ((*messages)[0].created_at, "2025-01-01T00:00:00Z");
    EXPECT_EQ((*messages)[1].content, "hi");
    EXPECT_EQ((*messages)[1].role, "agent");
    EXPECT_EQ((*messages)[2].content, "plain");
    // An empty role in the metadata counts as none, the same as a missing one.
    EXPECT_EQ((*messages)[2].role, std::nullopt);

    ASSERT_TRUE(l.plugin.list_channel_messages("c1", 0));
    // The limit is capped at the largest signed 64-bit value, so the request must carry
    // 9223372036854775807 and not the larger unsigned number. A limit of 0 is sent as it is.
    ASSERT_TRUE(l.plugin.list_channel_messages("c1", UINT64_MAX));
    auto calls = l.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "GET /api/v1/bots/B/channels/c1/messages?limit=0");
    EXPECT_EQ(calls[2], "GET /api/v1/bots/B/channels/c1/messages?limit=9223372036854775807");
}

TEST(OrvoAIDirectory, CloudFailuresComeBackAsTheirTexts) {
    Linked l;
    l.answer("GET", "/api/v1/bots/B/channels", {{"error", "x"}}, 503);
    auto failed = l.plugin.list_channels();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CommError::Kind::Other);
    // The error text is made of the status code, its standard phrase and the body exactly as the
    // cloud sent it.
    EXPECT_EQ(failed.error().to_string(), R"(OrvoAI returned 503 Service Unavailable: {"error":"x"})");
    // The JSON is complete but followed by other text. It must be refused as a whole, even though
    // the part before the "x" would be a valid empty listing.
    l.cloud.script("GET", "/api/v1/bots/B/kinns", ScriptedResponse::text(200, R"({"kinns":[]} x)", "application/json"));
    auto bad = l.plugin.list_kinns();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("decode response: ")) << bad.error().to_string();
}

TEST(OrvoAIDirectory, EnsureFindsCreatesOrRefuses) {
    struct Case {
        const char* name;
        std::string wanted;
        nlohmann::json listing;  // the first GET of the channels
        nlohmann::json kinns;    // null: the canned one Kinn "k1"
        std::vector<std::string> calls;
        std::string result;  // the id, or the error text
    };
    const nlohmann::json general = {{"channels", {channel("c1", "General")}}};
    // Names are compared by their slugs: " Daily   Briefing! " and "daily-briefing" are the same,
    // so c7 is found and nothing is created. A name whose slug is empty is refused before any
    // request, hence the empty list of calls in the last case.
    const std::vector<Case> cases{
        {"existing under another spelling", " Daily   Briefing! ",
         {{"channels", {channel("c1", "General"), channel("c7", "daily-briefing")}}}, nullptr,
         {"GET /api/v1/bots/B/channels"}, "c7"},
        {"created in the first Kinn", "Daily Briefing", general,
         {{"kinns", {{{"kinnId", "K/1"}, {"kinnName", "A"}, {"memberCount", 1}},
                     {{"kinnId", "K2"}, {"kinnName", "B"}, {"memberCount", 1}}}}},
         {"GET /api/v1/bots/B/channels", "GET /api/v1/bots/B/kinns", "POST /api/v1/kinns/K%2F1/channels",
          "GET /api/v1/bots/B/channels"},
         "c2"},
        {"no Kinn", "Daily Briefing", general, {{"kinns", nlohmann::json::array()}},
         {"GET /api/v1/bots/B/channels", "GET /api/v1/bots/B/kinns"}, "no kinn available to create a channel in"},
        {"no letter or digit", "!!! 日本", general, nullptr, {}, "channel name must contain a letter or digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own servers and plugin, so neither requests nor stored channels carry
        // over to the next one.
        Linked l;
        l.answer("GET", "/api/v1/bots/B/channels", c.listing);
        // With null nothing is scripted, and the cloud's own answer stands.
        if (!c.kinns.is_null()) l.answer("GET", "/api/v1/bots/B/kinns", c.kinns);
        auto id = l.plugin.create_kinn_channel(c.wanted, std::nullopt);
        EXPECT_EQ(id ? *id : id.error().to_string(), c.result);
        // The exact calls show the steps: list the channels, fetch the Kinns only if no name
        // matches, create in the first Kinn, then list again to learn the new channel's id.
        EXPECT_EQ(l.calls(), c.calls);
        for (const auto& r : l.cloud.requests()) {
            EXPECT_EQ(r.headers.get("authorization"), "Bearer tok-R");
            if (r.method == "POST") {
                // The name is sent as the caller wrote it; the slug serves only for the
                // comparison.
                EXPECT_EQ(r.body, R"({"name":"Daily Briefing"})");
            }
        }
    }
}

TEST(OrvoAIDirectory, EnsureWithADescriptionAndAChannelMissingAfterCreation) {
    Linked l;
    l.answer("GET", "/api/v1/bots/B/channels", {{"channels", nlohmann::json::array()}});
    // The scripted answer reports success in place of the cloud's own handling of the POST, so the
    // listing that follows does not contain the new channel.
    l.answer("POST", "/api/v1/kinns/k1/channels", nlohmann::json::object(), 201);  // nothing is stored
    auto id = l.plugin.create_kinn_channel("Ops", "Night shift");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().to_string(), "channel created but not found in listing");
    auto requests = l.cloud.requests();
    // The requests are the channel listing, the Kinns, the POST and the second listing, which puts
    // the POST at index 2.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].body, R"({"name":"Ops","description":"Night shift"})");
    // A later call finds the channel once it is listed.
    l.answer("GET", "/api/v1/bots/B/channels", {{"channels", {channel("c9", "ops")}}});
    // The stored name "ops" has the same slug as "Ops", so the call succeeds with the id c9.
    EXPECT_EQ(l.plugin.create_kinn_channel("Ops", std::nullopt).value_or(""), "c9");
}

TEST(OrvoAIDirectory, TwoEnsuresOfOneNameAtOnceMakeOneChannel) {
    Linked l;
    // The first listing is slow: without one ensure after the other, both
    // would see no channel and both create one.
    auto slow = ScriptedResponse::text(200, nlohmann::json{{"channels", {channel("c1", "General")}}}.dump(),
                                       "application/json");
    // The delay holds the first listing open long enough for the second caller to arrive while the
    // first is still between looking and creating.
    slow.delay_before_headers = 400ms;
    l.cloud.script("GET", "/api/v1/bots/B/channels", std::move(slow));
    // Neither thread goes on until both have arrived, so the two calls start at nearly the same
    // moment.
    std::latch start(2);
    // Both slots start out as errors, so a thread that stored nothing would fail the checks below
    // instead of passing with an empty id.
    std::array<CommResult<std::string>, 2> ids{std::unexpected(CommError::other("")),
                                               std::unexpected(CommError::other(""))};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own slot, and the results are read after both joins, so
            // no lock is needed.
            ids[static_cast<std::size_t>(i)] = l.plugin.create_kinn_channel("Standup", std::nullopt);
        });
    for (auto& t : callers) t.join();
    ASSERT_TRUE(ids[0]) << ids[0].error().to_string();
    ASSERT_TRUE(ids[1]) << ids[1].error().to_string();
    // The caller that goes second must find the channel the first one made and return the same id,
    // which leaves a single POST.
    EXPECT_EQ(*ids[0], *ids[1]);
    int posts = 0;
    for (const auto& r : l.cloud.requests()) posts += r.method == "POST";
    EXPECT_EQ(posts, 1);
}

TEST(OrvoAIDirectory, UploadSendsOnePartWithTheRotatedToken) {
    Linked l;
    auto attachment = l.plugin.upload_attachment("a.txt", "text/plain", "hello");
    ASSERT_TRUE(attachment) << attachment.error().to_string();
    EXPECT_EQ(attachment->file_id, "f1");
    EXPECT_EQ(attachment->size, 5u);
    auto requests = l.cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/v1/files/upload");
    EXPECT_EQ(requests[0].headers.get("authorization"), "Bearer tok-R");
    const std::string body = requests[0].body;
    EXPECT_NE(body.find(R"(Content-Disposition: form-data; name="file"; filename="a.txt")"), std::string::npos) << body;
    EXPECT_NE(body.find("hello"), std::string::npos);
    // The second search starts one past the first match; finding nothing shows that there is no
    // further part.
    EXPECT_EQ(body.find("form-data", body.find("form-data") + 1), std::string::npos) << "one part only";

    auto refused = l.plugin.upload_attachment("a.txt", "not a type", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "invalid mime type: not a type");
    // The count is still 1: the type is checked before anything is sent.
    EXPECT_EQ(l.cloud.requests().size(), 1u);
}

// A disconnect ends the gateway link but keeps the cloud client and its rotated token, so lookups
// go on working. This differs from a plugin that has not been connected yet, where the same call
// is refused.
TEST(OrvoAIDirectory, AfterADisconnectTheLastClientStillReachesTheCloud) {
    Linked l;
    ASSERT_TRUE(l.plugin.disconnect());
    auto kinns = l.plugin.list_kinns();
    ASSERT_TRUE(kinns) << kinns.error().to_string();
    EXPECT_EQ(kinns->size(), 1u);
    EXPECT_EQ(l.cloud.requests().at(0).headers.get("authorization"), "Bearer tok-R");
}

}  // namespace
}  // namespace orvo::comm
