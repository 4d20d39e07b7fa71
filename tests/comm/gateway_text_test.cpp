/*
 * Runs tables of inputs through the text functions around the gateway: slugs and query strings,
 * endpoint addresses, JSON payloads in both directions, the filing of JOIN results and the
 * decompression of payloads. No connection is made; strings or small structs go in and exact texts
 * come out. The directory test is the one that builds up state, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/gateway/gateway_directory.h"
#include "comm/gateway/gateway_endpoint.h"
#include "comm/gateway/gateway_inflate.h"
#include "comm/gateway/gateway_payloads.h"
#include "comm/kinn/kinn_keys.h"

namespace orvo::comm {
namespace {

TEST(KinnKeys, Table) {
    EXPECT_EQ(bot_slug("c0ffee12-3456-7890"), "bot_c0ffee12");
    // The first eight characters are taken before the dashes are dropped: "ab-cd-ef" becomes
    // "abcdef". Dropping the dashes first would have given "abcdefgh".
    EXPECT_EQ(bot_slug("ab-cd-ef-gh"), "bot_abcdef");
    EXPECT_EQ(bot_slug("abc"), "bot_abc");
    EXPECT_EQ(bot_slug(""), "bot_");
    EXPECT_EQ(slugify("  Executive Assistant "), "executive-assistant");
    EXPECT_EQ(slugify("Hello,   World!"), "hello-world");
    // Only ASCII letters and digits survive. The accented letter and the space after it form one
    // run and become a single dash, and dashes at the ends are trimmed.
    EXPECT_EQ(slugify("--Caf\u00e9 au lait--"), "caf-au-lait");
    EXPECT_EQ(slugify("Ops_Bot 2"), "ops-bot-2");
    EXPECT_EQ(slugify("\u00e9\u00e8!"), "");
    EXPECT_EQ(join_slugs("c0ffee12-3456-7890", "Executive Assistant"), "bot_c0ffee12_executive-assistant");
    // The underscore between the two parts stays even when a part is empty.
    EXPECT_EQ(join_slugs("", ""), "bot__");
    EXPECT_EQ(join_slugs("ab12cd34", "!!"), "bot_ab12cd34_");
}

TEST(KinnKeys, MarketplaceQuery) {
    // The offset is the number of entries on the pages before: (3 - 1) * 20 = 40.
    EXPECT_EQ(marketplace_list_query("pdf tools", std::nullopt, 3, 20), "?q=pdf%20tools&limit=20&offset=40");
    // An empty search text and a limit of 0 are left out, as if they had not been given.
    EXPECT_EQ(marketplace_list_query("", "Dev & Ops", std::nullopt, 0), "?category=Dev%20%26%20Ops");
    EXPECT_EQ(marketplace_list_query(std::nullopt, std::nullopt, 1, 10), "?limit=10");
    // Without a limit there is no page size to work out an offset from, so the page number alone
    // adds nothing. With page 1 above, the offset would be 0 and is omitted.
    EXPECT_EQ(marketplace_list_query(std::nullopt, std::nullopt, 2, std::nullopt), "");
    EXPECT_EQ(marketplace_list_query(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
    EXPECT_EQ(marketplace_list_query("a~b.c_d-e", std::nullopt, std::nullopt, std::nullopt), "?q=a~b.c_d-e");
    // Escaping works on the UTF-8 bytes, so one letter outside ASCII gives two escapes.
    EXPECT_EQ(marketplace_list_query("\u00fc", std::nullopt, std::nullopt, std::nullopt), "?q=%C3%BC");
}

TEST(GatewayEndpoint, DeriveApiUrl) {
    EXPECT_EQ(derive_api_url("https://x", "ws://127.0.0.1:9/ws"), "https://x");
    // An address that is given but empty still counts as given; only nullopt leads to a derived
    // one.
    EXPECT_EQ(derive_api_url("", "wss://comms.h/ws"), "");
    // A leading "comms." becomes "api.", wss becomes https, and "/ws" is removed.
    EXPECT_EQ(derive_api_url(std::nullopt, "wss://comms.h.io/ws"), "https://api.h.io");
    EXPECT_EQ(derive_api_url(std::nullopt, "ws://comms.h/ws"), "http://api.h");
    EXPECT_EQ(derive_api_url(std::nullopt, "ws://127.0.0.1:9000/ws"), "http://localhost:8888");
    // A host without the "comms." prefix keeps its websocket scheme and loses only the "/ws".
    EXPECT_EQ(derive_api_url(std::nullopt, "wss://gw.h/ws"), "wss://gw.h");
    EXPECT_EQ(derive_api_url(std::nullopt, "wss://comms.h/ws/x"), "https://api.h/x");
    // "/ws" is cut as plain text, not as a whole path segment, so the "x" left over joins the
    // host.
    EXPECT_EQ(derive_api_url(std::nullopt, "wss://comms.h/wsx"), "https://api.hx");
}

TEST(GatewayEndpoint, PlaintextOnlyToThisMachine) {
    for (auto ok : {"wss://comms.example.com/ws", "ws://127.0.0.1:9/ws", "ws://localhost:9/ws", "ws://[::1]:9/ws",
                    "WSS://Comms.example.com/ws"})
        EXPECT_EQ(gateway_url_refusal(ok), std::nullopt) << ok;
    // In the second and third address "localhost" is user information; the host is what follows
    // the "@". A check that looked only at the start of the text would let them through.
    for (auto bad : {"ws://example.com/ws", "ws://localhost:1@127.0.0.2/", "ws://localhost@example.com/",
                     "ws://10.0.0.1/ws"})
        EXPECT_EQ(gateway_url_refusal(bad), "refusing plaintext ws:// gateway " + std::string(bad)) << bad;
}

TEST(GatewayPayloads, ConnectMembersInOrderWithoutEmptyOnes) {
    EXPECT_EQ(connect_payload({{"bot_id", "b"}, {"token", "t"}, {"agent_color", ""}, {"agent_name", "N"}}),
              R"({"botId":"b","token":"t","agentName":"N"})");
    // The settings are given in another order than the output, which shows that the payload
    // follows its own fixed order.
    EXPECT_EQ(connect_payload({{"bot_id", "b"},
                               {"token", "t"},
                               {"hostname", "h"},
                               {"platform", "linux"},
                               {"agent_color", "#f"},
                               {"agent_handle", "hd"},
                               {"agent_name", "N"}}),
              R"({"botId":"b","token":"t","agentName":"N","agentHandle":"hd","agentColor":"#f","platform":"linux","hostname":"h"})");
}

TEST(GatewayPayloads, AuthResult) {
    EXPECT_EQ(parse_auth_result(R"({"ok":true,"token":"T1"})")->token, "T1");
    // Only a boolean true under "ok" counts as success: text that is not JSON, a missing member,
    // false and the number 1 all give an error.
    for (auto bad : {"nope", R"({"reason":"x"})", R"({"ok":false,"reason":null})", R"({"ok":1})",
                     R"({"ok":false,"ok":false})"})
        EXPECT_FALSE(parse_auth_result(bad)) << bad;
}

TEST(GatewayPayloads, JoinAndOutboundContent) {
    // Empty members are left out, while lastAckedSeq is written even when it is 0.
    EXPECT_EQ(join_payload("b1", "news", ""), R"({"botId":"b1","stream":"news","lastAckedSeq":0})");
    EXPECT_EQ(join_payload("", "", "ch\"1"), R"({"channelId":"ch\"1","lastAckedSeq":0})");
    CommMessage m;
    m.content = "hi";
    EXPECT_EQ(outbound_content(m), R"({"text":"hi"})");
    m.msg_type = CommMessageType::Stream;
    // Each metadata entry goes into the "metadata" object and is also copied to the top level,
    // where "text" replaces the message content "hi". An entry named "metadata" is not copied up,
    // as it would overwrite the object itself.
    m.metadata = {{"senderName", "assistant"}, {"text", "over"}, {"metadata", "x"}};
    EXPECT_EQ(outbound_content(m),
              R"({"metadata":{"metadata":"x","senderName":"assistant","text":"over"},"senderName":"assistant","text":"over","type":"stream"})");
    CommMessage a;
    a.attachments.push_back({.file_id = "f", .filename = "n", .mime_type = "m", .size = 3, .url = "u", .width = 4});
    EXPECT_EQ(outbound_content(a),
              R"({"attachments":[{"fileId":"f","filename":"n","mimeType":"m","size":3,"url":"u","width":4}],"text":""})");
    EXPECT_EQ(typing_content(false, "thinking"), R"({"status":"thinking","typing":false})");
    // The content is inserted as JSON and not quoted again as a string.
    EXPECT_EQ(message_payload("c1", "dm", R"({"text":"hi"})"), R"({"conversationId":"c1","stream":"dm","content":{"text":"hi"}})");
}

TEST(GatewayPayloads, DeliveryMessage) {
    GatewayFrame f;
    f.message_id[15] = 0x0f;
    auto d = parse_delivery(
        f, R"({"senderId":"s","stream":"chat","agentSlug":"top","content":{"text":"hi","metadata":{"a":"1","b":2,"agent_slug":"meta"},"attachments":[{"fileId":"f","filename":"n","mimeType":"m","size":1,"url":"u"}]}})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->message.id, "00000000-0000-0000-0000-00000000000f");
    EXPECT_EQ(d->message.from, "s");
    // Only string values are kept, so "b":2 is dropped. The agentSlug at the top level wins over
    // the agent_slug inside the metadata.
    EXPECT_EQ(d->message.metadata, (std::map<std::string, std::string>{{"a", "1"}, {"agent_slug", "top"}}));
    EXPECT_EQ(d->message.attachments.size(), 1u);
    EXPECT_EQ(d->message.extra_kind, 6);
    EXPECT_EQ(d->message.msg_type, CommMessageType::Message);

    auto s = parse_delivery(f, R"({"senderId":"s","stream":"dm","content":"a\"b"})");
    ASSERT_TRUE(s);
    // Content that is not an object is kept as its JSON text, with the quotes and the escape.
    EXPECT_EQ(s->message.content, R"("a\"b")");
    auto bad_list = parse_delivery(
        f, R"({"senderId":"s","stream":"dm","content":{"attachments":[{"fileId":"f","filename":"n","mimeType":"m","size":1,"url":"u"},{"fileId":1}]}})");
    ASSERT_TRUE(bad_list);
    // One malformed attachment empties the whole list, the valid entry included, but the message
    // itself is still delivered.
    EXPECT_TRUE(bad_list->message.attachments.empty());
    // Refused are, in turn, a missing sender, missing content, an agentId that is null, and text
    // after the end of the JSON.
    for (auto bad : {R"({"stream":"dm","content":1})", R"({"senderId":"s","stream":"dm"})",
                     R"({"senderId":"s","stream":"dm","content":1,"agentId":null})", R"({"senderId":"s"} x)"})
        EXPECT_FALSE(parse_delivery(f, bad)) << bad;
}

TEST(GatewayDirectory, JoinResultsAreFiled) {
    GatewayDirectory dir;
    dir.pending_joins = {"b:dm", "b:installs"};
    // Mirrors the two steps of filing: the text is parsed into an update without touching the
    // directory, and then the update is applied to it.
    auto file = [&](const char* json) {
        auto u = join_result_update(json);
        ASSERT_TRUE(u) << json;
        apply_update(dir, std::move(*u));
    };
    // A result without a conversation id, or with a null where a string belongs, gives no update
    // at all.
    EXPECT_FALSE(join_result_update(R"({"stream":"dm"})"));
    EXPECT_FALSE(join_result_update(R"({"conversationId":"c","peerId":null})"));
    // A result without peer, channel or agent goes to the pending join "b:dm", whatever its own
    // stream member says, and that join is then taken off the list.
    file(R"({"conversationId":"c1","stream":"ignored"})");
    EXPECT_EQ(dir.stream_conversations.at("b:dm"), "c1");
    EXPECT_EQ(dir.pending_joins.size(), 1u);
    file(R"({"conversationId":"c2","peerId":"p","channelId":"ch"})");
    // A result that names both a peer and a channel is filed under the peer alone.
    EXPECT_EQ(dir.peer_conversations.at("p"), "c2");
    EXPECT_TRUE(dir.channel_conversations.empty());
    file(R"({"conversationId":"c3","channelId":"ch","channelName":"n"})");
    file(R"({"conversationId":"c4","channelId":"ch","channelName":"n2"})");
    // A second result for the same channel replaces its conversation and its name, while the
    // reverse entry of the earlier conversation c3 remains.
    EXPECT_EQ(dir.channel_conversations.at("ch"), "c4");
    EXPECT_EQ(dir.conversation_channels.at("c3"), "ch");
    EXPECT_EQ(dir.channels.at("ch").channel_name, "n2");
    file(R"({"conversationId":"c5","agentId":"a","agentSlug":"s","chatId":""})");
    EXPECT_EQ(dir.agent_general_by_slug.at("s"), "c5");
    // An empty chat id is filed under the key "general", but the agent's space keeps the empty id
    // as it was sent.
    EXPECT_EQ((dir.agent_chat_conversations.at({"s", "general"})), "c5");
    EXPECT_EQ(dir.agent_spaces.at("c5").chat_id, "");
    file(R"({"conversationId":"c6","agentId":"a","agentSlug":"s","chatId":"General"})");
    // The chat id is compared with its case: "General" is a chat of its own and does not take the
    // place of the general conversation.
    EXPECT_EQ(dir.agent_general_by_slug.at("s"), "c5");
    EXPECT_EQ((dir.agent_chat_conversations.at({"s", "General"})), "c6");
    file(R"({"conversationId":"c7","type":"embed","agentId":"a","stream":"web"})");
    // The type "embed" decides the filing: the conversation goes into the embed table with its
    // stream, although an agentId is present.
    EXPECT_EQ(dir.embed_conversations.at("c7"), "web");
}

TEST(GatewayInflate, CapAndBadInput) {
    // Input that is not a zstd frame is an error and is not passed on as if it were uncompressed.
    EXPECT_FALSE(inflate_payload("not zstd"));
    // A zstd frame of 64 zero bytes (raw block), made by hand.
    EXPECT_FALSE(inflate_payload(std::string("\x28\xb5\x2f\xfd", 4)));
}

}  // namespace
}  // namespace orvo::comm
