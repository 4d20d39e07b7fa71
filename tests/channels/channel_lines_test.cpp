// The plugin's lines sorted into kinds by both readers, the thread default,
// the reply line byte for byte and the session key of a channel.
#include "agent/agent_worker/channel_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::agent {
namespace {

enum Kind { skip, invalid, keepalive, op_result, error_line, no_text, self_post, dropped, message };

struct Case {
    const char* line;
    Kind per_agent;
    Kind shared;
};

TEST(ChannelLines, KindsOfBothReaders) {
    const Case cases[] = {
        {"", skip, skip},
        {"   \t\r\n", skip, skip},
        {"\xE3\x80\x80 {\"text\":\"hi\"} \xC2\xA0", message, message},
        {"{\"text\":\"hi\"}\r", message, message},
        {"{\"text\":\"hi\"} {\"text\":\"again\"}", invalid, invalid},
        {"{\"text\":", invalid, invalid},
        {"{\"event\":\"keepalive\"}", keepalive, keepalive},
        {"{\"event\":\"keepalive\",\"text\":\"not a message\"}", keepalive, keepalive},
        {"{\"event\":\"op_result\",\"req_id\":\"r1\",\"ok\":true}", op_result, dropped},
        {"{\"event\":\"op_result\",\"ok\":true}", skip, dropped},
        {"{\"error\":null,\"text\":\"hi\"}", error_line, dropped},
        {"{\"event\":\"other\",\"text\":\"hi\"}", message, dropped},
        {"[1,2]", no_text, dropped},
        {"\"text\"", no_text, dropped},
        {"{}", no_text, dropped},
        {"{\"text\":\"\"}", no_text, dropped},
        {"{\"text\":5}", no_text, dropped},
        {"{\"text\":\"me\",\"from_self\":true}", self_post, self_post},
        {"{\"text\":\"me\",\"from_self\":\"true\"}", message, message},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_channel_line(c.line, ChannelReader::per_agent).index(), c.per_agent) << c.line;
        EXPECT_EQ(classify_channel_line(c.line, ChannelReader::shared).index(), c.shared) << c.line;
    }
}

TEST(ChannelLines, KeepaliveStatusAndOpResultMembers) {
    auto k = classify_channel_line("{\"event\":\"keepalive\",\"status\":\"ok\"}", ChannelReader::per_agent);
    EXPECT_EQ(std::get<ChannelKeepalive>(k).status, "ok");
    auto r = classify_channel_line("{\"event\":\"op_result\",\"req_id\":\"a\",\"ok\":\"true\",\"error\":\"no\"}",
                                   ChannelReader::per_agent);
    const auto& result = std::get<ChannelOpResult>(r);
    EXPECT_EQ(result.req_id, "a");
    EXPECT_FALSE(result.ok);  // a string is no boolean
    EXPECT_EQ(result.error, "no");
}

std::string reply_to(const char* line) {
    auto parsed = classify_channel_line(line, ChannelReader::per_agent);
    return format_reply_line(*std::get<ChannelMessage>(parsed).message, "<answer>", "Bot");
}

TEST(ChannelLines, ReplyLineCarriesTheMessagesIdsInKeyOrder) {
    EXPECT_EQ(reply_to(R"({"text":"hello","channel":"C1","ts":"17.1","channel_type":"im","user":"U1"})"),
              R"({"channel":"C1","op":"reply","text":"<answer>","user":"U1","user_ts":"17.1","username":"Bot"})"
              "\n");
    EXPECT_EQ(reply_to(R"({"text":"hello","channel":"C1","ts":"17.1"})"),
              R"({"channel":"C1","op":"reply","text":"<answer>","thread_ts":"17.1","user_ts":"17.1","username":"Bot"})"
              "\n");
    EXPECT_EQ(reply_to(R"({"text":"hi","channel":"C1","ts":"17.1","channel_type":"dm","thread_ts":""})"),
              R"({"channel":"C1","op":"reply","text":"<answer>","thread_ts":"17.1","user_ts":"17.1","username":"Bot"})"
              "\n");
    // A number keeps its type and gives no thread.
    EXPECT_EQ(reply_to(R"({"text":"hi","ts":17.5,"user":{"id":1}})"),
              R"({"op":"reply","text":"<answer>","user":{"id":1},"user_ts":17.5,"username":"Bot"})"
              "\n");
    EXPECT_EQ(reply_to(R"({"text":"hi","ts":"2","thread_ts":"1"})"),
              R"({"op":"reply","text":"<answer>","thread_ts":"1","user_ts":"2","username":"Bot"})"
              "\n");
}

TEST(ChannelLines, ReplyOfAnAnswerWithBrokenUtf8StillGoesOut) {
    auto line = format_reply_line(nlohmann::json::object(), "cut \xE2\x82", "Bot");
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_NE(line.find("\"op\":\"reply\""), std::string::npos);
    EXPECT_FALSE(format_op_line(nlohmann::json{{"op", "post"}, {"text", "\xff"}}));
    EXPECT_EQ(format_op_line(nlohmann::json{{"op", "post"}}), "{\"op\":\"post\"}\n");
}

TEST(ChannelLines, SessionKeyKeepsItsSegments) {
    EXPECT_EQ(channel_session_key("A", "chat", "C1"), "agent:A:chat:C1");
    EXPECT_EQ(channel_session_key("A", "chat", "team:C1"), "agent:A:chat:team%3AC1");
    EXPECT_EQ(channel_session_key("A", "chat", "50%:x"), "agent:A:chat:50%25%3Ax");
    EXPECT_EQ(message_channel_id(nlohmann::json{{"channel", 5}}), "default");
    EXPECT_EQ(message_channel_id(nlohmann::json{{"channel", "C9"}}), "C9");
}

TEST(ChannelLines, LongLineIsAMessageLikeAShortOne) {
    std::string text(4 << 20, 'x');
    auto parsed = classify_channel_line("{\"text\":\"" + text + "\"}", ChannelReader::per_agent);
    ASSERT_TRUE(std::holds_alternative<ChannelMessage>(parsed));
    EXPECT_EQ(std::get<ChannelMessage>(parsed).text.size(), text.size());
}

}  // namespace
}  // namespace orvo::agent

namespace orvo::agent {
namespace {

TEST(ChannelLineBuffer, SameLinesWhateverTheChunksAndOverlongOnesDropped) {
    const std::string out = "{\"a\":1}\r\n\n" + std::string(20, 'x') + "\nshort\nlast";
    for (std::size_t step : {1u, 3u, 8192u}) {
        ChannelLineBuffer buffer(10);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < out.size(); i += step)
            for (auto& l : buffer.feed(std::string_view(out).substr(i, step))) lines.push_back(l);
        if (auto last = buffer.finish()) lines.push_back(*last);
        EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}\r", "", "short", "last"})) << step;
        EXPECT_EQ(buffer.dropped(), 1u);
    }
}

TEST(ChannelLineBuffer, ByteThatIsNoUtf8IsReplacedNotTheLineLost) {
    ChannelLineBuffer buffer;
    auto lines = buffer.feed("{\"text\":\"a\xff\"}\n");
    ASSERT_EQ(lines.size(), 1u);
    auto parsed = classify_channel_line(lines[0], ChannelReader::per_agent);
    ASSERT_TRUE(std::holds_alternative<ChannelMessage>(parsed));
    EXPECT_EQ(std::get<ChannelMessage>(parsed).text, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvo::agent
