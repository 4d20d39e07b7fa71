/*
 * Checks how stored chat rows become the messages of a model request. Rows carry their tool calls,
 * tool results and metadata as raw JSON text, and the tests feed in good, malformed and absent
 * columns to see which fields come out set. A column that cannot be read leaves its field unset
 * and the row itself is kept.
 */
#include "agent/sessions/request_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::agent {
namespace {

// The last three arguments are JSON text taken as given, so a test can pass broken JSON; left out,
// they stay absent, which differs from an empty string.
ChatMessage row(std::string role, std::string content, std::optional<std::string> calls = {},
                std::optional<std::string> results = {}, std::optional<std::string> metadata = {}) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.tool_calls = std::move(calls);
    m.tool_results = std::move(results);
    m.metadata = std::move(metadata);
    return m;
}

// Six rows go in and five come out. Dropping the empty user row shifts the rest, so out[0] is the
// second row, out[2] the one with call c1 and out[3] its result.
TEST(StoredToRequestMessages, DropsEmptyRowsAndReadsColumns) {
    const auto out = stored_to_request_messages({
        row("user", ""),                                  // dropped
        row("assistant", "", "[]"),                       // kept, no calls
        row("assistant", "hi", "{not json"),              // kept, no calls
        row("assistant", "", R"([{"id":"c1","name":"os","input":{}}])"),
        row("tool", "", {}, R"([{"tool_call_id":"c1","content":"ok"}])"),
        row("user", "x", {}, "null"),
    });
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].role, "assistant");
    EXPECT_FALSE(out[0].tool_calls);
    EXPECT_EQ(out[1].content, "hi");
    EXPECT_FALSE(out[1].tool_calls);
    ASSERT_TRUE(out[2].tool_calls);
    EXPECT_EQ((*out[2].tool_calls)[0]["id"], "c1");
    ASSERT_TRUE(out[3].tool_results);
    // A column holding the JSON value null counts as absent.
    EXPECT_FALSE(out[4].tool_results);
}

TEST(StoredToRequestMessages, ImagesAreAllOrNothing) {
    struct Case {
        std::string metadata;
        std::size_t images;  // 0: absent
    };
    // An image may be an object or a pair of media type and data. One bad entry discards the whole
    // list: the second case has a good first image, yet no images come out.
    const std::vector<Case> cases = {
        {R"({"images":[{"media_type":"image/png","data":"AA"},["image/jpeg","BB"]]})", 2},
        {R"({"images":[{"media_type":"image/png","data":"AA"},{"media_type":"image/png"}]})", 0},
        {R"({"images":[["image/png","AA","extra"]]})", 0},
        {R"({"images":{"media_type":"image/png","data":"AA"}})", 0},
        {R"({"other":1})", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        const auto out = stored_to_request_messages({row("user", "look", {}, {}, c.metadata)});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].content, "look");
        if (c.images == 0) {
            EXPECT_FALSE(out[0].images);
        } else {
            ASSERT_TRUE(out[0].images);
            ASSERT_EQ(out[0].images->size(), c.images);
            // The one case with images writes its second as a pair, so this checks that the pair
            // form is read in the right order.
            EXPECT_EQ((*out[0].images)[1].media_type, "image/jpeg");
            EXPECT_EQ((*out[0].images)[1].data, "BB");
        }
    }
}

TEST(StoredToRequestMessages, ThinkingBlocksOfAnAssistantTurnComeBack) {
    // The first block has text and a signature, the second just redacted data; both must survive
    // the trip through JSON in their order.
    std::vector<ai::ThinkingBlock> blocks{{"let me think", "sig-1", ""}, {"", "", "opaque"}};
    nlohmann::json meta = {{thinking_blocks_member, thinking_blocks_json(blocks)}};
    // Both rows get identical metadata, so the role alone explains why the user row comes back
    // without blocks.
    const auto out = stored_to_request_messages({row("assistant", "answer", {}, {}, meta.dump()),
                                                 row("user", "q", {}, {}, meta.dump())});
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0].thinking_blocks);
    ASSERT_EQ(out[0].thinking_blocks->size(), 2u);
    EXPECT_EQ((*out[0].thinking_blocks)[0].thinking, "let me think");
    EXPECT_EQ((*out[0].thinking_blocks)[0].signature, "sig-1");
    EXPECT_EQ((*out[0].thinking_blocks)[1].redacted, "opaque");
    EXPECT_FALSE(out[1].thinking_blocks);  // only assistant turns carry them
}

}  // namespace
}  // namespace orvo::agent
