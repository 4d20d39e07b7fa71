// The real program linking to the scripted gateway: the CONNECT it sends
// from the seeded account, the standing JOINs, the rotated-token cache, and
// the reconnect after the gateway drops the link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::comm {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;

// Picks out the CONNECT frames: binary, at least as long as the 47-byte header, and with 1 in the
// type byte at index 1. The size test comes first, so the type byte is read only when it exists.
std::vector<std::string> connects(const FakeGateway& gw) {
    std::vector<std::string> out;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 1) out.push_back(r.data);
    return out;
}

// Returns the first match the directory walk meets. Errors go into ec instead of being thrown, so
// a directory that cannot be read or that changes while the program runs ends the search with no
// result.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& root, const std::string& name) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name) return it->path();
    return std::nullopt;
}

TEST(GatewayBinary, ConnectsFromTheSeededAccountJoinsCachesAndReconnects) {
    FakeGateway gw;
    // The rotated token differs from the seeded one, so the second CONNECT shows which of the two
    // the program used.
    gw.set_auth_ok(R"({"ok":true,"token":"rot-T1-secret"})");
    test::OrvoProcess orvo({.env = {{"ORVO_BOT_ID", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                    {"ORVO_BOT_TOKEN", "seed-token"},
                                    {"ORVOAI_COMMS_URL", gw.url()},
                                    {"ORVOAI_API_URL", "http://127.0.0.1:9"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // Six frames are the CONNECT and the five JOINs that follow it.
    ASSERT_TRUE(test::eventually([&] { return gw.received().size() >= 6; })) << orvo.output();

    // A snapshot taken by value: the indexes and the reference below stay valid while the gateway
    // goes on receiving.
    const auto all = gw.received();
    const std::string& first = all.front().data;
    ASSERT_TRUE(all.front().binary);
    // Version 1, type 1 and no flags. The explicit length of 3 is needed because the literal holds
    // a zero byte, at which a plain C string would end.
    EXPECT_EQ(first.substr(0, 3), std::string("\x01\x01\x00", 3));
    // Bytes 3 to 6 hold the payload length and are skipped. The 40 bytes from 7 to 46 include the
    // message id and, at the end, the sequence number, all zero in a CONNECT.
    EXPECT_EQ(first.substr(7, 40), std::string(40, '\0'));
    const std::string payload = FakeGateway::payload_of(first);
    // ordered_json keeps the members as they stood in the text. Plain nlohmann::json sorts them by
    // key, which would make the order check below meaningless.
    auto doc = nlohmann::ordered_json::parse(payload);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) {
        keys.push_back(k);
        EXPECT_FALSE(v.get<std::string>().empty()) << k << " in " << payload;
    }
    // botId, token, the agent's members that are set, then platform and hostname.
    const std::vector<std::string> order{"botId", "token", "agentName", "agentHandle", "agentColor", "platform",
                                         "hostname"};
    // Checks that the keys are a subsequence of the order, since the agent's members may be
    // absent. If agentHandle and agentColor are missing, the index moves from 2 at agentName
    // straight to 5 at platform. It never moves back, so a misplaced or unknown key runs it to 7
    // and fails.
    std::size_t at = 0;
    for (const auto& k : keys) {
        while (at < order.size() && order[at] != k) ++at;
        ASSERT_LT(at, order.size()) << "member out of order: " << k << " in " << payload;
    }
    EXPECT_EQ(keys.front(), "botId");
    EXPECT_EQ(keys[1], "token");
    EXPECT_EQ(doc["botId"], "0f0e0d0c-0b0a-4908-8706-050403020100");
    EXPECT_EQ(doc["token"], "seed-token");
    // The token reached the account and left the environment: no child sees it.
    const std::string block = test::read_file("/proc/" + std::to_string(orvo.pid()) + "/environ");
    // On Linux this file shows the environment block the process was started with, and unsetenv
    // alone does not change it. The check passes only if that block no longer holds the token.
    EXPECT_EQ(block.find("seed-token"), std::string::npos);
    EXPECT_EQ(block.find("ORVO_BOT_TOKEN="), std::string::npos);
    EXPECT_EQ(doc["platform"], "linux");
    EXPECT_TRUE(doc.contains("hostname"));

    const char* streams[] = {"dm", "installs", "chat", "account", "voice"};
    // Index 0 is the CONNECT, so stream i is in frame i + 1, and the JOINs must come in the order
    // of the array. Their type byte is 4.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i + 1].data[1], 4);
        EXPECT_EQ(FakeGateway::payload_of(all[i + 1].data),
                  std::string(R"({"botId":"0f0e0d0c-0b0a-4908-8706-050403020100","stream":")") + streams[i] +
                      R"(","lastAckedSeq":0})");
    }

    // Looked up without waiting, so the test relies on the cache having been written by the time
    // the last JOIN has arrived.
    auto cache = find_file(orvo.home(), "orvoai_token.cache");
    ASSERT_TRUE(cache) << orvo.output();
    const std::string text = test::read_file(*cache);
    // The file must hold the token in encrypted form, marked by its prefix, and not as readable
    // text.
    EXPECT_TRUE(text.starts_with("enc:")) << text;
    EXPECT_EQ(text.find("rot-T1-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(cache->c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries; what remains must be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(orvo.output().find("seed-token"), std::string::npos);

    // The gateway drops the link: the watcher's first cycle (60 s after
    // start) dials again, now with the rotated token.
    gw.close_current();
    // The limit of 110 s leaves room for the 60 s cycle and the new dial. The first CONNECT is
    // still in the list, so a count of 2 means one reconnect.
    ASSERT_TRUE(test::eventually([&] { return connects(gw).size() == 2; }, 110s, 50ms)) << orvo.output();
    const std::string out = orvo.output();
    EXPECT_NE(out.find("orvoai read loop exited"), std::string::npos);
    EXPECT_NE(out.find("orvoai: disconnect notification received, will reconnect"), std::string::npos);
    // The second CONNECT carries the token from the first AUTH answer, not the seeded one, and the
    // output must show neither.
    EXPECT_EQ(nlohmann::json::parse(FakeGateway::payload_of(connects(gw)[1]))["token"], "rot-T1-secret");
    EXPECT_EQ(out.find("rot-T1-secret"), std::string::npos);
}

// What the gateway delivers on a topic no route takes reaches the
// interface once as "comm_message": a repeated frame does not, the same
// message compressed under a new id does.
TEST(GatewayBinary, ADeliveryOnAnUnroutedTopicReachesTheInterfaceOnce) {
    FakeGateway gw;
    gw.set_auth_ok(R"({"ok":true})");
    test::OrvoProcess orvo({.env = {{"ORVO_BOT_ID", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                    {"ORVO_BOT_TOKEN", "seed-token"},
                                    {"ORVOAI_COMMS_URL", gw.url()},
                                    {"ORVOAI_API_URL", "http://127.0.0.1:9"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    ASSERT_TRUE(test::eventually([&] { return gw.received().size() >= 6; })) << orvo.output();
    // The client joins before the frames are injected; otherwise the deliveries could go out
    // before it is listening.
    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    // "news" is not among the five streams the program joins at start.
    const std::string hi =
        R"({"senderId":"peer","stream":"news","content":{"text":"hi","metadata":{"a":"1","b":2}}})";
    // The first two frames are identical, id 0x0f included, so the second must be dropped. The
    // third carries the same text compressed under another id and must pass, which gives two
    // deliveries from three frames.
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(0x0f)));
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(0x0f)));
    gw.inject(FakeGateway::frame(7, FakeGateway::zstd(hi), FakeGateway::numbered(0x30, 0x01)));
    std::vector<nlohmann::json> seen;
    while (seen.size() < 2) {
        auto text = ws.next_text(60s);
        ASSERT_TRUE(text) << orvo.output();
        // Exceptions are turned off, so text that is not JSON gives a discarded value, which
        // is_object then rejects. Other events on the socket are skipped in the same way.
        auto f = nlohmann::json::parse(*text, nullptr, false);
        if (f.is_object() && f.value("type", "") == "comm_message") seen.push_back(f["data"]);
    }
    for (const auto& d : seen) {
        // The content arrives as JSON text with sorted keys: "metadata" comes before "text"
        // although the gateway sent them the other way round, and the 2 stays a number.
        EXPECT_EQ(d["content"], R"({"metadata":{"a":"1","b":2},"text":"hi"})");
        EXPECT_EQ(d["type"], "message");
        EXPECT_EQ(d["topic"], "news");
    }
    // Nothing more: a third would be the repeated frame.
    gw.inject(FakeGateway::frame(7, R"({"senderId":"peer","stream":"news","content":{"text":"end"}})", FakeGateway::numbered(0x40)));
    // The "end" message serves as a marker. If it is the next comm_message, no third copy came
    // before it, and the test need not wait for a timeout to show that.
    while (true) {
        auto text = ws.next_text(60s);
        ASSERT_TRUE(text) << orvo.output();
        auto f = nlohmann::json::parse(*text, nullptr, false);
        if (!f.is_object() || f.value("type", "") != "comm_message") continue;
        EXPECT_EQ(f["data"]["content"], R"({"text":"end"})");
        break;
    }
}

TEST(GatewayBinary, ARotatedTokenIsStoredAndCarriedByThePostConnectCalls) {
    FakeGateway gw;
    // The servers are declared before the process, so they are destroyed after it and stay
    // reachable until it is gone.
    test::FakeCloudServer cloud{"tok-R"};
    gw.set_auth_ok(R"({"ok":true,"token":"tok-R"})");
    test::OrvoProcess orvo({.env = {{"ORVO_BOT_ID", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                    {"ORVO_BOT_TOKEN", "seed-token"},
                                    {"ORVOAI_COMMS_URL", gw.url()},
                                    {"ORVOAI_API_URL", cloud.base_url()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // This log line marks the end of the calls made after the connect, so the requests read below
    // include them.
    ASSERT_TRUE(test::eventually([&] {
        return orvo.output().find("agent reconciliation complete") != std::string::npos;
    })) << orvo.output();
    const std::string out = orvo.output();
    EXPECT_NE(out.find("persisted rotated OrvoAI token"), std::string::npos);
    EXPECT_EQ(out.find("tok-R"), std::string::npos);
    // The cloud is set up with "tok-R", so a call that still used the seeded token would show
    // here. A missing header is compared as an empty string and fails as well.
    const auto reqs = cloud.requests();
    ASSERT_FALSE(reqs.empty());
    for (const auto& r : reqs)
        EXPECT_EQ(r.headers.get("authorization").value_or(""), "Bearer tok-R") << r.method << " " << r.target;
}

// The gateway holds its answer to CONNECT until a client is on /ws: the
// client hears of the link once, as "settings_updated" {"commEnabled":true}.
TEST(GatewayBinary, ASuccessfulConnectTellsTheClientsOnce) {
    FakeGateway gw;
    // Without this the link could be up before the client is on /ws, and the event would go out
    // unheard.
    gw.set_auth(FakeGateway::AuthAnswer::Silent);
    test::OrvoProcess orvo({.env = {{"ORVO_BOT_ID", "0f0e0d0c-0b0a-4908-8706-050403020100"},
                                    {"ORVO_BOT_TOKEN", "seed-token"},
                                    {"ORVOAI_COMMS_URL", gw.url()},
                                    {"ORVOAI_API_URL", "http://127.0.0.1:9"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The CONNECT must have arrived first, because the frame injected below is the answer to it.
    ASSERT_TRUE(test::eventually([&] { return connects(gw).size() == 1; })) << orvo.output();
    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    // A frame of type 2 is the authentication answer that the silent gateway held back.
    gw.inject(FakeGateway::frame(2, R"({"ok":true})"));

    std::vector<nlohmann::json> updates;
    // The JOINs follow the authentication; once all five are in, the event
    // has been sent if it is sent at all.
    ASSERT_TRUE(test::eventually([&] { return gw.received().size() >= 6; })) << orvo.output();
    // Up to 30 s are allowed for the first event. After it, the loop ends when 3 s pass without a
    // message, which gives a second event time to show up.
    while (auto text = ws.next_text(updates.empty() ? 30s : 3s)) {
        auto f = nlohmann::json::parse(*text, nullptr, false);
        if (f.is_object() && f.value("type", "") == "settings_updated") updates.push_back(f["data"]);
    }
    ASSERT_EQ(updates.size(), 1u) << orvo.output();
    EXPECT_EQ(updates[0], nlohmann::json({{"commEnabled", true}}));
}

}  // namespace
}  // namespace orvo::comm
