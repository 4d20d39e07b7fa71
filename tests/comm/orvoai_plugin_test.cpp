// The gateway plugin against the scripted gateway on 127.0.0.1.
#include "comm/gateway/orvoai_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "comm/gateway/token_cache.h"
#include "core/fs.h"
#include "secrets/credential.h"
#include "support/eventually.h"
#include "support/fake_gateway.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;
using test::eventually;

// Runs during static initialisation, ahead of the test bodies, so the credential encryptor has a
// key before connect first writes the token cache. The flag may come out false if another part of
// the test binary got there first; the cache test therefore also accepts an encryptor that is
// already initialised.
const bool keyed = secrets::init_encryptor(secrets::key_from_secret("gateway-plugin-test-key"));

// Sets the auth wait to two seconds and leaves the other timings at their defaults. Tests that
// need a short silence limit or ping period start from this value and override those fields.
GatewayTimings quick() {
    GatewayTimings t;
    t.auth_timeout = 2s;
    return t;
}

// Holds the three keys connect insists on; ConnectFailures shows the error for leaving out each
// one. Optional keys such as agent_name or data_dir are added to the returned map by the test that
// needs them.
ConnectionSettings settings_for(const FakeGateway& gw) {
    return {{"gateway", gw.url()}, {"bot_id", "B"}, {"token", "tok-secret"}};
}

// Messages handed to the handler.
struct Inbox {
    std::mutex mu;
    std::vector<CommMessage> got;
    MessageHandler handler() {
        return std::make_shared<const std::function<void(CommMessage)>>([this](CommMessage m) {
            // The lock lets the handler run on a different thread from the test body, which polls
            // size() in the meantime.
            std::lock_guard lk(mu);
            got.push_back(std::move(m));
        });
    }
    std::size_t size() {
        std::lock_guard lk(mu);
        return got.size();
    }
    // Returns a copy made under the lock, so the caller's message stays valid when a later
    // push_back reallocates the vector. An index past the end throws, which is why tests first
    // wait for size() to reach the wanted count.
    CommMessage at(std::size_t i) {
        std::lock_guard lk(mu);
        return got.at(i);
    }
};

// The binary frames of the client of type `type`, in order.
std::vector<std::string> sent_of_type(const FakeGateway& gw, int type) {
    std::vector<std::string> out;
    // A frame starts with a 47-byte header: the type is byte 1, the flags are byte 2, a 16-byte id
    // sits at offset 7 and 24 more bytes follow at 23. The size test stands before the read of
    // data[1], so a shorter frame is passed over without being indexed.
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == type) out.push_back(r.data);
    return out;
}

TEST(OrvoAIPlugin, NamesItselfWithTheGatewayVersion) {
    OrvoAIPlugin plugin(quick());
    EXPECT_EQ(plugin.name(), "orvoai");
    EXPECT_EQ(plugin.version(), "4.0.0");
}

TEST(OrvoAIPlugin, ConnectAnnouncesAuthenticatesJoinsAndCachesTheToken) {
    ASSERT_TRUE(keyed || secrets::credential_encryptor().initialized());
    test::TempDir dir;
    FakeGateway gw;
    gw.set_auth_ok(R"({"ok":true,"token":"rot-T1-secret"})");
    OrvoAIPlugin plugin(quick());
    auto s = settings_for(gw);
    s["agent_name"] = "Ada";
    // An empty setting is left out of the auth payload instead of being sent as an empty string:
    // the JSON expected below has no colour key.
    s["agent_color"] = "";
    s["platform"] = "linux";
    s["data_dir"] = dir.path().string();
    test::LogCapture logs;
    ASSERT_TRUE(plugin.connect(s));
    EXPECT_TRUE(plugin.is_connected());

    // The joins may reach the gateway after connect has returned, so the test polls until five are
    // recorded before it looks at the frames.
    ASSERT_TRUE(eventually([&] { return sent_of_type(gw, 4).size() == 5; }));
    auto all = gw.received();
    ASSERT_FALSE(all.empty());
    const std::string& first = all.front().data;
    ASSERT_TRUE(all.front().binary);
    // The explicit length 3 is needed because the text contains a zero byte; without it the string
    // would end after two characters. The bytes say type 1, the auth frame, with no flags set.
    EXPECT_EQ(first.substr(0, 3), std::string("\x01\x01\x00", 3));
    // The 40 bytes from offset 7 to the end of the header are zero: the auth frame carries no
    // message id.
    EXPECT_EQ(first.substr(7, 40), std::string(40, '\0'));
    // Compared as text, not as parsed JSON, so the order of the keys is part of what is checked.
    EXPECT_EQ(FakeGateway::payload_of(first),
              R"({"botId":"B","token":"tok-secret","agentName":"Ada","platform":"linux"})");
    // The order matters: entry i is matched with the i-th join frame, so a change in the order in
    // which connect joins its streams fails here.
    const char* streams[] = {"dm", "installs", "chat", "account", "voice"};
    auto joins = sent_of_type(gw, 4);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(FakeGateway::payload_of(joins[i]),
                  std::string(R"({"botId":"B","stream":")") + streams[i] + R"(","lastAckedSeq":0})");
        EXPECT_EQ(joins[i].substr(2, 1), std::string(1, '\0'));
    }

    // Taking the rotated token empties the slot, so the first call yields it and the second yields
    // nullopt. A caller that needs the token later has to keep what the first call returned.
    EXPECT_EQ(plugin.take_rotated_token(), "rot-T1-secret");
    EXPECT_EQ(plugin.take_rotated_token(), std::nullopt);
    auto cache = core::read_file(dir.path() / kTokenCacheFile);
    ASSERT_TRUE(cache);
    // The file must hold the encrypted form, marked by its prefix, and the plain token must not
    // appear anywhere in it.
    EXPECT_TRUE(cache->starts_with("enc:"));
    EXPECT_EQ(cache->find("rot-T1-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / kTokenCacheFile).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must allow the owner to
    // read and write and nobody else to do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // Reads the file back through the cache's own reader, which shows that the encrypted text can
    // be turned into the token again with the same key.
    EXPECT_EQ(read_cached_gateway_token(dir.path()), "rot-T1-secret");
    // Log capture began before connect, so both the configured token and the one handed out by the
    // gateway are looked for in whatever the handshake logged.
    EXPECT_EQ(logs.text().find("tok-secret"), std::string::npos);
    EXPECT_EQ(logs.text().find("rot-T1-secret"), std::string::npos);
}

TEST(OrvoAIPlugin, ConnectFailures) {
    struct Case {
        std::function<void(FakeGateway&)> script;
        std::string error;
    };
    // Each row scripts a different answer to the auth frame. An answer that is not JSON and one
    // whose reason is null both end in an empty reason after the colon, so neither may raise a
    // parse error of its own. Type 7 is a normal delivery later on, but as an answer to auth it is
    // unexpected.
    const Case cases[] = {
        {[](FakeGateway& g) { g.set_auth_frame(3, R"({"ok":false,"reason":"stale token"})"); }, "auth failed: stale token"},
        {[](FakeGateway& g) { g.set_auth_frame(3, "not json"); }, "auth failed: "},
        {[](FakeGateway& g) { g.set_auth_frame(3, R"({"ok":false,"reason":null})"); }, "auth failed: "},
        {[](FakeGateway& g) { g.set_auth_frame(7, "{}"); }, "unexpected frame type 7"},
        {[](FakeGateway& g) { g.set_auth(FakeGateway::AuthAnswer::Text); }, "unexpected ws message: Text(\"hello\")"},
        {[](FakeGateway& g) { g.set_auth(FakeGateway::AuthAnswer::Silent); }, "auth timeout"},
        {[](FakeGateway& g) { g.set_auth(FakeGateway::AuthAnswer::Close); }, "connection closed during auth"},
    };
    for (const auto& c : cases) {
        FakeGateway gw;
        c.script(gw);
        GatewayTimings t;
        // Keeps the silent case short, since that one ends only when this wait runs out. The other
        // answers have to arrive within the same 300 ms to give their own error.
        t.auth_timeout = 300ms;
        OrvoAIPlugin plugin(t);
        auto r = plugin.connect(settings_for(gw));
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_FALSE(plugin.is_connected());
        // A failed connect must leave the plugin in the unconnected state, where send is refused
        // at once even though a conversation id is given.
        EXPECT_EQ(plugin.send({.conversation_id = "c"}).error().to_string(), "not connected");
    }
    OrvoAIPlugin plugin;
    // With nothing configured the gateway key is reported first. The next two calls use "x" as the
    // gateway and still get the error about the missing key, so the required keys are checked
    // before the address is judged.
    EXPECT_EQ(plugin.connect({}).error().to_string(), "gateway config required");
    EXPECT_EQ(plugin.connect({{"gateway", "x"}, {"token", "t"}}).error().to_string(), "bot_id config required");
    EXPECT_EQ(plugin.connect({{"gateway", "x"}, {"bot_id", "b"}}).error().to_string(), "token config required");
    EXPECT_EQ(plugin.connect({{"gateway", "ws://example.com/t"}, {"bot_id", "b"}, {"token", "t"}}).error().to_string(),
              "refusing plaintext ws:// gateway ws://example.com/t");
    EXPECT_EQ(plugin.connect({{"gateway", "ws://localhost:1@127.0.0.2/"}, {"bot_id", "b"}, {"token", "t"}})
                  .error()
                  .to_string(),
              "refusing plaintext ws:// gateway ws://localhost:1@127.0.0.2/");
}

TEST(OrvoAIPlugin, PingBeforeTheAnswerIsAnsweredByTheSocketAndAuthGoesOn) {
    FakeGateway gw;
    // A ping is a WebSocket control frame, not an answer to auth. connect must keep waiting after
    // it instead of reporting an unexpected message.
    gw.set_auth(FakeGateway::AuthAnswer::PingFirst);
    OrvoAIPlugin plugin(quick());
    EXPECT_TRUE(plugin.connect(settings_for(gw)));
}

TEST(OrvoAIPlugin, DeliveriesReachTheHandlerOnceAndBadFramesAreSkipped) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    Inbox inbox;
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    plugin.set_message_handler(inbox.handler());  // read per delivery: a later handler counts
    test::LogCapture logs;
    // The metadata mixes a string and a number on purpose: "a" reaches the message's metadata map,
    // while the number under "b" stays in the content alone.
    const std::string hi = R"({"senderId":"peer","stream":"news","content":{"text":"hi","metadata":{"a":"1","b":2}}})";
    // The number passed to numbered() becomes the last byte of the message id, as the id ending in
    // 0f shows. A new number therefore makes a new message, and a repeated one makes a duplicate.
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(0x0f)));
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    auto m = inbox.at(0);
    EXPECT_EQ(m.id, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(m.conversation_id, "00112233-4455-6677-8899-aabbccddeeff");
    // An object as content is handed over as JSON text with sorted keys: "text" came first on the
    // wire and "metadata" comes first here.
    EXPECT_EQ(m.content, R"({"metadata":{"a":"1","b":2},"text":"hi"})");
    EXPECT_EQ(m.topic, "news");
    EXPECT_EQ(m.from, "peer");
    EXPECT_EQ(m.metadata, (std::map<std::string, std::string>{{"a", "1"}}));

    // Skipped, the link stays up: the same id, a short message, version 2,
    // an oversize length, bad zstd, a text message, types 5 and 12, a JOIN
    // answer without conversationId, and a payload that inflates past 4 MiB.
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(0x0f)));
    // 46 bytes is one short of the header, so the frame is refused for its length before there is
    // any payload to look at.
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(0x20)).substr(0, 46));
    auto v2 = FakeGateway::numbered(0x21);
    v2.version = 2;
    gw.inject(FakeGateway::frame(7, hi, v2));
    auto oversize = FakeGateway::numbered(0x22);
    // One byte more than 32768, so this frame sits just past the limit on the payload length.
    oversize.announced_length = 32769;
    gw.inject(FakeGateway::frame(7, std::string(32769, ' '), oversize));
    // Flag 0x01 marks the payload as zstd compressed, which sends this plain text to the
    // decompressor, where it fails.
    gw.inject(FakeGateway::frame(7, "not zstd", FakeGateway::numbered(0x23, 0x01)));
    gw.inject(FakeGateway::frame(5, hi, FakeGateway::numbered(0x24)));
    gw.inject(FakeGateway::frame(12, hi, FakeGateway::numbered(0x25)));
    gw.inject(FakeGateway::frame(4, R"({"channelId":"x"})", FakeGateway::numbered(0x26)));
    // Five MiB of one repeated letter shrink to far less than the frame limit. The frame is
    // therefore accepted as such and fails only when its payload grows past the cap on the
    // inflated size. The assertion on the compressed size makes sure that the test reaches this
    // second limit and not the first.
    const std::string bomb_json = R"({"senderId":"p","stream":"s","content":")" + std::string(5u << 20, 'a') + "\"}";
    auto bomb = FakeGateway::zstd(bomb_json);
    ASSERT_LT(bomb.size(), 32768u);
    gw.inject(FakeGateway::frame(7, bomb, FakeGateway::numbered(0x27, 0x01)));
    // Then a compressed delivery under a new id: delivered.
    gw.inject(FakeGateway::frame(7, FakeGateway::zstd(hi), FakeGateway::numbered(0x30, 0x01)));
    // This delivery was injected last, so its arrival shows that the reader got past the bad
    // frames before it. That is why the log can be counted below without more waiting.
    ASSERT_TRUE(eventually([&] { return inbox.size() == 2; }));
    EXPECT_EQ(inbox.at(1).content, m.content);
    EXPECT_TRUE(plugin.is_connected());
    auto text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "duplicate message, skipping"), 1u);
    // The three are the short frame, the one with version 2 and the oversize one. The two
    // decompress failures are the text that is not zstd and the payload that inflates too far.
    EXPECT_EQ(test::LogCapture::count(text, "bad frame"), 3u);
    EXPECT_EQ(test::LogCapture::count(text, "decompress failed"), 2u);
    EXPECT_NE(text.find("replay frame received"), std::string::npos);
    EXPECT_NE(text.find("unhandled frame type"), std::string::npos);
    EXPECT_EQ(inbox.size(), 2u);
}

TEST(OrvoAIPlugin, RepeatsAcrossAReconnectAreStillRecognised) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    Inbox inbox;
    plugin.set_message_handler(inbox.handler());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    const std::string hi = R"({"senderId":"p","stream":"dm","content":"x"})";
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(1)));
    ASSERT_TRUE(eventually([&] { return inbox.size() == 1; }));
    // Connects the same plugin object again, because the memory of seen ids has to belong to the
    // plugin and outlast a single link.
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    // Waits until the gateway has counted the second connection, so the frames injected next go
    // out on the new link.
    ASSERT_TRUE(eventually([&] { return gw.connections() == 2; }));
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(1)));
    gw.inject(FakeGateway::frame(7, hi, FakeGateway::numbered(2)));
    ASSERT_TRUE(eventually([&] { return inbox.size() == 2; }));
    // The repeat of id 1 was injected before id 2. Had it been delivered, it would be the second
    // entry and its id would end in 1.
    EXPECT_EQ(inbox.at(1).id.back(), '2');
}

TEST(OrvoAIPlugin, OutboundMessagesCarryIncreasingIdsSortedContentAndLiveFlags) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    const auto before = std::chrono::system_clock::now();
    CommMessage plain{.conversation_id = "c1", .content = "hi"};
    ASSERT_TRUE(plugin.send(plain));
    // The topic "embed" does not decide the stream: the frame expected below for this chunk goes
    // out on "chat".
    CommMessage chunk{.topic = "embed", .conversation_id = "c1", .content = "part"};
    chunk.msg_type = CommMessageType::Stream;
    // The entries appear twice in the outgoing content, once inside "metadata" and once beside
    // "text", with the keys sorted in both places.
    chunk.metadata = {{"senderName", "assistant"}, {"b", "2"}};
    ASSERT_TRUE(plugin.send(chunk));
    ASSERT_TRUE(plugin.send_typing("c1", true, "thinking"));
    EXPECT_EQ(plugin.send({.content = "x"}).error().to_string(), "no conversation_id or recipient");
    // A recipient alone works only after a join result has named its conversation, and none has
    // arrived here. DirectoryLookupsAnswerFromJoinResults shows the same send succeeding.
    EXPECT_EQ(plugin.send({.to = "scout"}).error().to_string(), "no conversation for scout");

    ASSERT_TRUE(eventually([&] { return sent_of_type(gw, 6).size() == 3; }));
    auto msgs = sent_of_type(gw, 6);
    EXPECT_EQ(FakeGateway::payload_of(msgs[0]), R"({"conversationId":"c1","stream":"dm","content":{"text":"hi"}})");
    EXPECT_EQ(FakeGateway::payload_of(msgs[1]),
              R"({"conversationId":"c1","stream":"chat","content":{"b":"2","metadata":{"b":"2","senderName":"assistant"},"senderName":"assistant","text":"part","type":"stream"}})");
    EXPECT_EQ(FakeGateway::payload_of(msgs[2]),
              R"({"conversationId":"c1","stream":"typing","content":{"status":"thinking","typing":true}})");
    // Byte 2 holds the flags: the plain message has none, while the stream chunk and the typing
    // notice carry 4.
    EXPECT_EQ(msgs[0][2], 0);
    EXPECT_EQ(msgs[1][2], 4);
    EXPECT_EQ(msgs[2][2], 4);
    // Reads the first six bytes of the id as a big-endian count of milliseconds since 1970, the
    // layout UUIDv7 uses. Bytes 00 00 00 00 01 02 give 258. The cast to an unsigned byte keeps
    // values from 0x80 up from being sign-extended into the sum.
    const auto unix_ms = [](const std::string& f) {
        std::uint64_t t = 0;
        for (int i = 7; i < 13; ++i) t = (t << 8) | static_cast<std::uint8_t>(f[i]);
        return static_cast<std::int64_t>(t);
    };
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_LT(std::llabs(unix_ms(msgs[i]) - now_ms), 5000);
        EXPECT_EQ(msgs[i].substr(23, 24), std::string(24, '\0'));
        if (i > 0) {
            // std::string compares its characters as unsigned bytes, so for big-endian ids the
            // text order equals the numeric order. Messages sent within one millisecond must still
            // get rising ids, so the bytes after the timestamp count too.
            EXPECT_LT(msgs[i - 1].substr(7, 16), msgs[i].substr(7, 16));
        }
    }
}

TEST(OrvoAIPlugin, KinnChannelSendJoinsTheChannelFirst) {
    FakeGateway gw;
    gw.answer_joins(true);
    // The gateway answers joins for other channels but stays silent for ch2, which gives one send
    // that resolves and one that cannot.
    gw.ignore_channel("ch2");
    OrvoAIPlugin plugin(quick());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    CommMessage m{.conversation_id = "ch1", .content = "hello"};
    m.msg_type = CommMessageType::KinnChannel;
    ASSERT_TRUE(plugin.send(m));
    ASSERT_TRUE(eventually([&] { return sent_of_type(gw, 6).size() == 1; }));
    auto joins = sent_of_type(gw, 4);
    // Five joins come from connect and the sixth from the send, so index 5 is the channel's own
    // join.
    ASSERT_EQ(joins.size(), 6u);
    EXPECT_EQ(FakeGateway::payload_of(joins[5]), R"({"channelId":"ch1","lastAckedSeq":0})");
    // The frame names conv-ch1, the conversation from the join answer, and not the channel id the
    // caller passed in.
    EXPECT_EQ(FakeGateway::payload_of(sent_of_type(gw, 6)[0]),
              R"({"conversationId":"conv-ch1","stream":"channel","content":{"text":"hello","type":"kinn_channel"}})");

    m.conversation_id = "ch2";
    const auto start = std::chrono::steady_clock::now();
    auto r = plugin.send(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "channel ch2 could not be resolved (bot not a member?) \u2014 message not sent");
    // send blocks while it waits for a join answer that never comes, for about three seconds. The
    // bound sits slightly lower to allow for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    // Still the single frame from the first channel: a message whose channel was not resolved must
    // not go out under the raw channel id.
    EXPECT_EQ(sent_of_type(gw, 6).size(), 1u);
}

TEST(OrvoAIPlugin, DirectoryLookupsAnswerFromJoinResults) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    gw.inject(FakeGateway::frame(
        4, R"({"conversationId":"cv","agentId":"a1","agentSlug":"scout","kinnId":"k","chatId":"general","chatTitle":"T"})"));
    // The join answer is read in the background, so the test polls one lookup before it asks the
    // others.
    ASSERT_TRUE(eventually([&] { return plugin.agent_slug_for_conversation("cv").has_value(); }));
    EXPECT_EQ(plugin.agent_id_for_conversation("cv"), "a1");
    EXPECT_EQ(plugin.kinn_id_for_conversation("cv"), "k");
    EXPECT_EQ(plugin.chat_for_conversation("cv"), (std::pair<std::string, std::string>{"general", "T"}));
    EXPECT_EQ(plugin.general_conversation_for_agent("scout"), "cv");
    // An empty chat id stands for the general chat. A chat id that is not known gives nullopt and
    // does not fall back to the general one.
    EXPECT_EQ(plugin.conversation_for_agent_chat("scout", ""), "cv");
    EXPECT_EQ(plugin.conversation_for_agent_chat("scout", "other"), std::nullopt);
    EXPECT_EQ(plugin.agent_slug_for_conversation("nope"), std::nullopt);
    // The recipient is now turned into conversation cv through the stored join result, and the
    // message goes out on the agent_space stream.
    ASSERT_TRUE(plugin.send({.to = "scout", .content = "x"}));
    ASSERT_TRUE(eventually([&] { return sent_of_type(gw, 6).size() == 1; }));
    EXPECT_EQ(FakeGateway::payload_of(sent_of_type(gw, 6)[0]),
              R"({"conversationId":"cv","stream":"agent_space","content":{"text":"x"}})");
}

TEST(OrvoAIPlugin, LinkClosedByTheGatewayWakesTheWatcherOnce) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    test::LogCapture logs;
    std::atomic<bool> woke{false};
    // The watcher blocks in a thread of its own, with a token that is never cancelled, so it can
    // return only because the link was lost.
    std::thread waiter([&] {
        plugin.wait_disconnected(core::CancellationToken::none());
        woke = true;
    });
    gw.close_current();
    ASSERT_TRUE(eventually([&] { return woke.load(); }));
    waiter.join();
    EXPECT_FALSE(plugin.is_connected());
    EXPECT_EQ(plugin.send({.conversation_id = "c"}).error().to_string(), "not connected");
    ASSERT_TRUE(eventually([&] { return logs.text().find("orvoai read loop exited") != std::string::npos; }));
    // Raised once: a second wait does not complete.
    core::CancellationToken stop;
    std::thread second([&] { plugin.wait_disconnected(stop); });
    std::this_thread::sleep_for(200ms);
    stop.cancel();
    second.join();
    // A lost link does not use up the plugin: the same object can connect again.
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    EXPECT_TRUE(plugin.is_connected());
}

TEST(OrvoAIPlugin, DisconnectRaisesNoNotice) {
    FakeGateway gw;
    OrvoAIPlugin plugin(quick());
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    ASSERT_TRUE(plugin.disconnect());
    // Disconnecting a plugin that is already disconnected succeeds as well, so callers need not
    // check the state first.
    ASSERT_TRUE(plugin.disconnect());
    EXPECT_FALSE(plugin.is_connected());
    core::CancellationToken stop;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        plugin.wait_disconnected(stop);
        // The wait also returns when the token is cancelled, so the flag is set only if it
        // returned for another reason. The pause before the cancel gives a wrong notice time to
        // show itself.
        woke = !stop.is_cancelled();
    });
    std::this_thread::sleep_for(300ms);
    stop.cancel();
    waiter.join();
    EXPECT_FALSE(woke.load());
}

TEST(OrvoAIPlugin, SilenceEndsTheLinkAndPingsKeepItAlive) {
    {
        FakeGateway gw;
        GatewayTimings t = quick();
        t.read_silence = 400ms;
        OrvoAIPlugin plugin(t);
        test::LogCapture logs;
        ASSERT_TRUE(plugin.connect(settings_for(gw)));
        // The gateway sends nothing more after the handshake, so the silence limit of 400 ms runs
        // out and the plugin ends the link by itself.
        ASSERT_TRUE(eventually([&] { return !plugin.is_connected(); }));
        ASSERT_TRUE(eventually([&] {
            return logs.text().find("orvoai read timeout (120s), treating as disconnect") != std::string::npos;
        }));
    }
    {
        // Pings every 100 ms; their pongs keep a 400 ms silence limit from running out.
        FakeGateway gw;
        GatewayTimings t = quick();
        t.read_silence = 400ms;
        t.ping_period = 100ms;
        OrvoAIPlugin plugin(t);
        ASSERT_TRUE(plugin.connect(settings_for(gw)));
        // Twelve pings at 100 ms take about 1.2 seconds, three times the silence limit. The link
        // would be gone by then if pongs did not count as traffic.
        ASSERT_TRUE(eventually([&] { return gw.pings() >= 12; }));
        EXPECT_TRUE(plugin.is_connected());
    }
}

TEST(OrvoAIPlugin, WallClockJumpEndsTheLinkAsASleep) {
    FakeGateway gw;
    std::atomic<std::int64_t> offset_s{0};
    GatewayTimings t = quick();
    t.ping_period = 50ms;
    // The plugin reads wall time through this hook, so the test can move the clock without
    // sleeping. The offset is atomic because the plugin's thread reads it while the test changes
    // it.
    t.wall_clock = [&] { return std::chrono::system_clock::now() + std::chrono::seconds(offset_s.load()); };
    OrvoAIPlugin plugin(t);
    test::LogCapture logs;
    ASSERT_TRUE(plugin.connect(settings_for(gw)));
    // Waits for a first ping, so the write loop is known to be running at normal time before the
    // clock moves.
    ASSERT_TRUE(eventually([&] { return gw.pings() >= 1; }));
    // Moves wall time ahead by 61 seconds between two pings that are 50 ms apart, which is how a
    // machine waking from sleep looks to the loop.
    offset_s = 61;
    ASSERT_TRUE(eventually([&] { return !plugin.is_connected(); }));
    std::atomic<bool> woke{false};
    // The link is already down when this wait begins. It must return all the same, so a loss that
    // comes before the wait is not missed.
    std::thread waiter([&] {
        plugin.wait_disconnected(core::CancellationToken::none());
        woke = true;
    });
    ASSERT_TRUE(eventually([&] { return woke.load(); }));
    waiter.join();
    EXPECT_NE(logs.text().find("orvoai write loop detected sleep drift, exiting"), std::string::npos);
}

}  // namespace
}  // namespace orvo::comm

namespace orvo::comm {
namespace {

TEST(OrvoAIPlugin, AStalledSocketEndsTheLinkAtTheSendTimeout) {
    FakeGateway gw;
    GatewayTimings t;
    t.auth_timeout = 2s;
    t.send_timeout = 300ms;
    t.queue_wait = 200ms;
    OrvoAIPlugin plugin(t);
    test::LogCapture logs;
    ASSERT_TRUE(plugin.connect({{"gateway", gw.url()}, {"bot_id", "B"}, {"token", "t"}}));
    // Six frames are the auth frame and the five stream joins. Once they have been read, the stall
    // that follows can only hit the messages sent below.
    ASSERT_TRUE(eventually([&] { return gw.received().size() >= 6; }));
    gw.stop_reading();
    // 30 KiB messages until the socket buffers are full and a write stalls.
    CommMessage big{.conversation_id = "c", .content = std::string(30'000, 'x')};
    std::size_t refused = 0;
    ASSERT_TRUE(eventually(
        [&] {
            // A refused send does not fail the test, because what counts is that the link ends.
            // The poll interval of zero keeps the sends back to back, so the buffers fill quickly.
            auto r = plugin.send(big);
            if (!r) ++refused;
            return !plugin.is_connected();
        },
        60s, 0ms));
    EXPECT_NE(logs.text().find("orvoai write timed out, closing the link"), std::string::npos) << logs.text();
    // Lost by itself: the watcher is woken.
    core::CancellationToken bound;
    std::atomic<bool> woke{false};
    // Cancels the wait after about ten seconds, 1000 steps of 10 ms, so that a missing notice
    // fails the test instead of hanging it.
    std::thread limit([&] {
        for (int i = 0; i < 1000 && !woke; ++i) std::this_thread::sleep_for(10ms);
        bound.cancel();
    });
    plugin.wait_disconnected(bound);
    EXPECT_FALSE(bound.is_cancelled());
    // Must come after the check above: setting the flag ends the limit thread's loop, and that
    // thread then cancels the token whose state was just tested.
    woke = true;
    limit.join();
    EXPECT_EQ(plugin.send(big).error().to_string(), "not connected");
}

}  // namespace
}  // namespace orvo::comm
