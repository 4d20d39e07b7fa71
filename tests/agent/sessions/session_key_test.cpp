/*
 * Checks how parse_session_key splits a colon-separated key into the fields of a SessionKeyInfo. A
 * table pairs each key with its whole expected result, and one loop parses the key and compares
 * field by field. A field that a row leaves out is therefore still checked, against its default
 * value. No row depends on another, so new keys can be added anywhere in the table.
 */
#include "agent/sessions/session_key.h"

#include <gtest/gtest.h>

namespace orvo::agent {
namespace {

// Starts an expectation from the raw key alone. A row that uses this by itself, such as "web:dm",
// states that the parser recognises nothing in the key, not even a channel.
SessionKeyInfo info(std::string raw) {
    SessionKeyInfo i;
    i.raw = std::move(raw);
    return i;
}

TEST(ParseSessionKey, WorkedExamples) {
    struct Case {
        std::string key;
        SessionKeyInfo expected;
    };
    auto with = [](std::string raw, auto fill) {
        SessionKeyInfo i = info(std::move(raw));
        fill(i);
        return i;
    };
    const std::vector<Case> cases = {
        {"", SessionKeyInfo{}},
        {"acp", with("acp", [](auto& i) { i.is_acp = true; })},
        {"acp:x:y", with("acp:x:y", [](auto& i) { i.is_acp = true; i.rest = "x:y"; })},
        {"acp:", with("acp:", [](auto& i) { i.is_acp = true; })},
        {"subagent:agent:a1:task",
         with("subagent:agent:a1:task", [](auto& i) { i.is_subagent = true; i.rest = "agent:a1:task"; })},
        {"agent", info("agent")},
        {"agent:a1", with("agent:a1", [](auto& i) { i.agent_id = "a1"; })},
        {"agent:a1:main", with("agent:a1:main", [](auto& i) { i.agent_id = "a1"; i.channel = "main"; i.rest = "main"; })},
        {"agent::x", with("agent::x", [](auto& i) { i.channel = "x"; i.rest = "x"; })},
        {"agent:a1:slack:channel:C1:thread:T9", with("agent:a1:slack:channel:C1:thread:T9", [](auto& i) {
             // After an agent prefix the tail goes to rest whole and just its first part becomes
             // the channel. Chat type, target and thread flag stay unset, although the slack row
             // below, which has no prefix, fills them in.
             i.agent_id = "a1";
             i.channel = "slack";
             i.rest = "slack:channel:C1:thread:T9";
         })},
        {"Agent:a1:main", with("Agent:a1:main", [](auto& i) { i.channel = "Agent"; })},
        {"web:dm", info("web:dm")},
        {"telegram:dm:42", with("telegram:dm:42", [](auto& i) {
             i.channel = "telegram";
             i.chat_type = "dm";
             i.target_id = "42";
         })},
        {"discord:dm:5:thread", with("discord:dm:5:thread", [](auto& i) {
             // The word "thread" with no id after it is no thread marker: "5" stays the target and
             // the word is left in rest.
             i.channel = "discord";
             i.chat_type = "dm";
             i.target_id = "5";
             i.rest = "thread";
         })},
        {"slack:channel:C1:thread:T9:x", with("slack:channel:C1:thread:T9:x", [](auto& i) {
             i.channel = "slack";
             i.chat_type = "channel";
             // The target is the thread's id, not "C1"; parent_key is the text before ":thread:",
             // and rest holds what follows the id.
             i.target_id = "T9";
             i.parent_key = "slack:channel:C1";
             i.rest = "x";
             i.is_thread = true;
         })},
        {"telegram:group:-100:topic:7", with("telegram:group:-100:topic:7", [](auto& i) {
             i.channel = "telegram";
             i.chat_type = "group";
             i.target_id = "7";
             i.parent_key = "telegram:group:-100";
             // Here rest keeps the marker and its id, unlike the thread row above, where they are
             // dropped from it.
             i.rest = "topic:7";
             i.is_topic = true;
         })},
        {"x:topic:1", with("x:topic:1", [](auto& i) {
             i.channel = "x";
             i.target_id = "1";
             i.parent_key = "x";
             i.is_topic = true;
         })},
        {"x:topic:1:thread:2", with("x:topic:1:thread:2", [](auto& i) {
             i.channel = "x";
             // With two markers the topic, which comes first, decides target and parent;
             // "thread:2" stays in rest and is_thread stays false.
             i.target_id = "1";
             i.parent_key = "x";
             i.rest = "thread:2";
             i.is_topic = true;
         })},
        {"thread:123", with("thread:123", [](auto& i) {
             i.target_id = "123";
             i.is_thread = true;
         })},
        {"thread:1:2", with("thread:1:2", [](auto& i) {
             // With a third part the leading word also becomes the channel, which "thread:123"
             // leaves empty.
             i.channel = "thread";
             i.target_id = "1";
             i.rest = "2";
             i.is_thread = true;
         })},
        {"mail:inbox:7", with("mail:inbox:7", [](auto& i) { i.channel = "mail"; })},
        {"a::b", with("a::b", [](auto& i) { i.channel = "a"; })},
    };
    for (const auto& c : cases) {
        // Names the key in a failure message. The checks are EXPECTs, so one bad field does not
        // hide the other fields or later rows.
        SCOPED_TRACE(c.key);
        const auto got = parse_session_key(c.key);
        EXPECT_EQ(got.raw, c.expected.raw);
        EXPECT_EQ(got.channel, c.expected.channel);
        EXPECT_EQ(got.chat_type, c.expected.chat_type);
        EXPECT_EQ(got.target_id, c.expected.target_id);
        EXPECT_EQ(got.agent_id, c.expected.agent_id);
        EXPECT_EQ(got.parent_key, c.expected.parent_key);
        EXPECT_EQ(got.rest, c.expected.rest);
        EXPECT_EQ(got.is_subagent, c.expected.is_subagent);
        EXPECT_EQ(got.is_acp, c.expected.is_acp);
        EXPECT_EQ(got.is_thread, c.expected.is_thread);
        EXPECT_EQ(got.is_topic, c.expected.is_topic);
    }
}

}  // namespace
}  // namespace orvo::agent
