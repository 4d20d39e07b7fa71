// A channel message the program cannot run (no runner, no lane) is a
// failure that says so and counts as not started, so the bridge may try it
// again; a request without an agent is refused the same way.
#include "server/channels/channel_chat.h"

#include <gtest/gtest.h>

namespace orvo::server {
namespace {

TEST(ChannelChatServiceTest, ARunThatCannotStartIsADispatchErrorNotStarted) {
    ChannelChatService chat{RunStarter{}};
    agent::ChannelChatRequest request{.agent_id = "A",
                                      .session_key = "agent:A:chat:C1",
                                      .plugin = "chat",
                                      .channel_id = "C1",
                                      .thread_ts = std::nullopt,
                                      .text = "hello"};
    auto answer = chat.run_channel_chat(request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().started);
    EXPECT_EQ(answer.error().error, "channel dispatch error: the chat runner is not available");
}

}  // namespace
}  // namespace orvo::server
