// A run's answers to the conversation it came from, over the recording
// transport: routing, the sender's identity, tool-activity notices, and the
// reply text cleaning.
#include "server/channels/comm_reply.h"

#include <gtest/gtest.h>

#include <set>

#include "comm/comm_plugin_manager.h"
#include "server/chat/chat_run.h"
#include "server/chat/reply_text.h"
#include "recording_channel_provider.h"
#include "support/log_capture.h"
#include "support/recording_comm_plugin.h"

namespace orvo::server::test {
namespace {

using orvo::test::RecordingCommPlugin;

struct Cloud {
    Cloud() {
        manager.register_plugin(plugin);
        EXPECT_TRUE(manager.set_active("test-transport"));
        plugin->set_connected(true);
        target.provider = "orvoai";
        target.topic = "dm";
        target.conversation_id = "conv-9";
    }
    ReplyChannels channels() { return {&manager, &providers}; }

    std::shared_ptr<RecordingCommPlugin> plugin = std::make_shared<RecordingCommPlugin>();
    comm::CommPluginManager manager;
    ChannelProviderRegistry providers;
    ReplyTarget target;
};

TEST(CommReply, RoutesByProviderId) {
    Cloud c;
    EXPECT_EQ(send_to_channel_provider("orvoai", {}, nullptr, nullptr).error().to_string(), "no active plugin");
    EXPECT_TRUE(send_to_channel_provider("orvoai", {}, &c.manager, nullptr));
    EXPECT_EQ(c.plugin->sent().size(), 1u);
    EXPECT_EQ(send_to_channel_provider("OrvoAI", {}, &c.manager, &c.providers).error().to_string(),
              "unknown channel provider: OrvoAI");
    EXPECT_EQ(send_to_channel_provider("x", {}, &c.manager, nullptr).error().to_string(),
              "unknown channel provider: x");
    auto slack = std::make_shared<RecordingProvider>();
    c.providers.register_provider("slack", slack);
    EXPECT_TRUE(send_to_channel_provider("slack", {}, &c.manager, &c.providers));
    EXPECT_EQ(slack->sent.size(), 1u);
    c.plugin->set_connected(false);
    EXPECT_EQ(send_to_channel_provider("orvoai", {}, &c.manager, nullptr).error().to_string(), "not connected");
    EXPECT_EQ(c.manager.send_typing("conv-9", true, std::nullopt).error().to_string(), "not connected");
}

TEST(CommReply, AReplyCarriesTheSenderAndAFailureIsOnlyLogged) {
    orvo::test::LogCapture logs;
    Cloud c;
    c.target.handoff_depth = 255;
    send_comm_message("id-1", "Hello", c.target, c.channels(), {{"senderName", "old"}, {"senderKind", "person"}}, "Ada",
                      comm::CommMessageType::Message);
    c.target.handoff_depth = 0;
    send_comm_message("id-2", "Again", c.target, c.channels(), {{"senderName", "kept"}}, "",
                      comm::CommMessageType::Stream);
    auto sent = c.plugin->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, "id-1");
    EXPECT_EQ(sent[0].topic, "dm");
    EXPECT_EQ(sent[0].conversation_id, "conv-9");
    EXPECT_EQ(sent[0].metadata, (std::map<std::string, std::string>{
                                    {"senderName", "Ada"}, {"senderKind", "person"}, {"handoffDepth", "255"}}));
    EXPECT_EQ(sent[1].metadata,
              (std::map<std::string, std::string>{{"senderName", "kept"}, {"senderKind", "agent"}}));
    EXPECT_EQ(sent[1].msg_type, comm::CommMessageType::Stream);
    c.target.provider = "x";
    send_comm_message("id-3", "Lost", c.target, c.channels(), {}, "Ada", comm::CommMessageType::Message);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "failed to send comm message"), 1u);
    EXPECT_NE(logs.text().find("unknown channel provider: x"), std::string::npos);
}

TEST(CommReply, ToolActivityNoticesCarryTheCallAndHideCredentials) {
    Cloud c;
    send_tool_activity({.content = "running a command",
                        .outcome = std::nullopt,
                        .stream_id = "seg-1",
                        .phase = "start",
                        .tool = "bash",
                        .tool_id = "call-1",
                        .request = R"({"command":"curl -H 'Authorization: token ghp_0123456789abcdefghijABCDEFGHIJ012345' x"})",
                        .is_error = std::nullopt},
                       c.target, c.channels(), "Ada");
    send_tool_activity({.content = "done", .outcome = "Ran a command", .stream_id = "seg-1", .phase = "result",
                        .tool = "bash", .tool_id = "call-1", .request = std::nullopt, .is_error = false},
                       c.target, c.channels(), "Ada");
    send_tool_activity({}, c.target, c.channels(), "");
    auto sent = c.plugin->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].msg_type, comm::CommMessageType::ToolActivity);
    EXPECT_EQ(sent[0].metadata.at("phase"), "start");
    EXPECT_EQ(sent[0].metadata.at("tool"), "bash");
    EXPECT_EQ(sent[0].metadata.at("tool_id"), "call-1");
    EXPECT_EQ(sent[0].metadata.at("stream_id"), "seg-1");
    const auto& request = sent[0].metadata.at("request");
    EXPECT_EQ(request.find("ghp_0123456789"), std::string::npos) << request;
    EXPECT_NE(request.find("[redacted: "), std::string::npos) << request;
    EXPECT_FALSE(sent[0].metadata.contains("is_error"));
    EXPECT_FALSE(sent[0].metadata.contains("outcome"));
    EXPECT_EQ(sent[1].metadata.at("is_error"), "false");
    EXPECT_EQ(sent[1].metadata.at("outcome"), "Ran a command");
    EXPECT_FALSE(sent[1].metadata.contains("request"));
    EXPECT_EQ(sent[2].metadata,
              (std::map<std::string, std::string>{
                  {"phase", ""}, {"tool", ""}, {"tool_id", ""}, {"stream_id", ""}, {"senderKind", "agent"}}));
    std::set<std::string> ids{sent[0].id, sent[1].id, sent[2].id};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(sent[0].id.size(), 36u);
}

TEST(CommReply, RequestsAreCutToTwoThousandCharacters) {
    EXPECT_EQ(redacted_tool_request(std::string(2500, 'a')), std::string(2000, 'a'));
    std::string euros;
    for (int i = 0; i < 2000; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(redacted_tool_request(euros), euros);
    EXPECT_EQ(redacted_tool_request(euros + "x"), euros);
    EXPECT_EQ(redacted_tool_request(R"({"path":"/tmp/a.txt"})"), R"({"path":"/tmp/a.txt"})");
}

TEST(ReplyText, WorkingPlaceholders) {
    for (const char* yes : {"_Working on it…_", "  _Working_  ", "_Working_"}) EXPECT_TRUE(is_working_placeholder(yes)) << yes;
    for (const char* no : {"_Working", "Working…", "_working_", "_Work_"}) EXPECT_FALSE(is_working_placeholder(no)) << no;
    EXPECT_EQ(strip_working_placeholders("_Working on this…_\nDone.\r\n"), "Done.");
    EXPECT_EQ(strip_working_placeholders("a\n_Working_\r\nb\n"), "a\nb");
    EXPECT_EQ(strip_working_placeholders(""), "");
}

TEST(ReplyText, LocalImageLinksAreCutAndWebLinksSkipped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {"See:\n![c](/tmp/c.png)\nok", "See:ok"},
        {"![a](file:///tmp/a.png) after", " after"},
        {"![w](https://x.org/w.png)\n![b](/tmp/b.png)\nend", "![w](https://x.org/w.png)end"},
        {"![a](/tmp/a.png", "![a](/tmp/a.png"},
        {"![](", "![]("},
        {"![e]() and ![f](/f.png)", "![e]() and "},
        {"no links", "no links"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        strip_local_image_links(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
}

}  // namespace
}  // namespace orvo::server::test
