// The run loop's small texts and the session key builders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/routing/run_texts.h"

namespace orvo::agent::routing {
namespace {

// Holds the run loop's text builders and the two session key builders to exact strings, so a
// changed separator or prefix fails here. Each key case feeds one pair to both builders.
TEST(WithMemoryContext, TableOfCases) {
    EXPECT_EQ(with_memory_context("You help.", ""), "You help.");
    EXPECT_EQ(with_memory_context("", "fact"), "\n\n# Memory context\nfact");
    EXPECT_EQ(with_memory_context("P", "a\nb"), "P\n\n# Memory context\na\nb");
}

TEST(UnresolvedChatLabel, ResolvedOrFallback) {
    EXPECT_EQ(unresolved_chat_label(std::optional<std::string>("chat-9"), "s1"), "chat-9");
    EXPECT_EQ(unresolved_chat_label(std::optional<std::string>(), "s1"), "(unresolved, fallback=chat-s1)");
}

TEST(SessionKeys, TableOfCases) {
    struct Case {
        std::string a, b, agent, cloud;
    };
    // An empty second part drops its colon from the agent key and empties the cloud key. With an
    // empty first part the agent key is the bare second part, without the prefix. Colons inside
    // the second part pass through.
    const std::vector<Case> cases = {
        {"a1", "web", "agent:a1:web", "orvoai:a1:web"},
        {"a1", "", "agent:a1", ""},
        {"", "web", "web", ""},
        {"", "", "", ""},
        {"a1", "slack:thread:42", "agent:a1:slack:thread:42", "orvoai:a1:slack:thread:42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_session_key(c.a, c.b), c.agent) << c.a << "|" << c.b;
        EXPECT_EQ(cloud_session_key(c.a, c.b), c.cloud) << c.a << "|" << c.b;
    }
    EXPECT_EQ(cloud_session_key("channel", "C1"), "orvoai:channel:C1");
}

}  // namespace
}  // namespace orvo::agent::routing
