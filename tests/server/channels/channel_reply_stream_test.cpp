// The channel side of a run answering a conversation, over the recording
// transport: the ask prompt and its pending entry, and the final reply with
// the run's files attached (cloud conversations only).
#include "server/channels/channel_reply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "recording_channel_provider.h"
#include "server/channels/comm_reply.h"
#include "server/inbound/pending_answers.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/recording_comm_plugin.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::LogCapture;

// Sets up both ways out, the cloud plugin and a "slack" provider, whichever the target names, so
// that a test can also check that the other one got nothing.
struct Conversation {
    explicit Conversation(std::string provider = "orvoai") {
        // The run's files are looked for under this folder, so it has to point to the temporary
        // one before a stream handles any.
        env.set("ORVO_HOME", home.path().string());
        manager->register_plugin(plugin);
        EXPECT_TRUE(manager->set_active("test-transport"));
        plugin->set_connected(true);
        providers->register_provider("slack", slack);
        target = ReplyTarget{std::move(provider), "dm", "conv-7", 1, 0, "user-9"};
    }
    // The stream shares the two pending tables with the fixture, so a test can read what an ask
    // has left in them. Each call gives a new stream to the same target.
    ChannelReplyStream stream() {
        return ChannelReplyStream(target, ChannelReplyServices{manager, providers, approvals, asks, nullptr},
                                  "session-7", "Bot");
    }
    // Returns the address under which a run would name the file. The temporary stream is closed at
    // the end of its statement, so the bytes are on disk by then; binary mode keeps "\r\n" in a
    // picture's header as it is.
    std::string file(const std::string& name, std::string_view bytes) {
        fs::create_directories(home.path() / "files");
        std::ofstream(home.path() / "files" / name, std::ios::binary) << bytes;
        return "/api/v1/files/" + name;
    }

    orvo::test::TempDir home;
    orvo::test::EnvGuard env;
    std::shared_ptr<comm::CommPluginManager> manager = std::make_shared<comm::CommPluginManager>();
    std::shared_ptr<orvo::test::RecordingCommPlugin> plugin = std::make_shared<orvo::test::RecordingCommPlugin>();
    std::shared_ptr<ChannelProviderRegistry> providers = std::make_shared<ChannelProviderRegistry>();
    std::shared_ptr<RecordingProvider> slack = std::make_shared<RecordingProvider>();
    std::shared_ptr<PendingRequests> approvals = std::make_shared<PendingRequests>();
    std::shared_ptr<PendingRequests> asks = std::make_shared<PendingRequests>();
    ReplyTarget target;
};

// Widgets are optional: a null pointer leaves the metadata key out altogether instead of sending
// an empty value. Questions and approvals are kept in separate tables, so an ask leaves the
// approvals untouched.
TEST(ChannelReplyStream, AnAskIsPostedAndWaitsForItsRequester) {
    Conversation c;
    auto s = c.stream();
    const json widgets = json::array({{{"type", "options"}, {"options", {"Red", "Blue"}}}});
    s.ask("ask-1", "Which colour?", &widgets);
    s.ask("ask-2", "And the size?", nullptr);

    const auto sent = c.plugin->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].content, "Which colour?");
    EXPECT_EQ(sent[0].msg_type, comm::CommMessageType::Message);
    EXPECT_EQ(sent[0].conversation_id, "conv-7");
    EXPECT_EQ(sent[0].metadata.at("kind"), "ask");
    EXPECT_EQ(sent[0].metadata.at("request_id"), "ask-1");
    EXPECT_EQ(sent[0].metadata.at("senderName"), "Bot");
    // The JSON library sorts an object's keys, so "options" comes before "type" although it was
    // given second.
    EXPECT_EQ(sent[0].metadata.at("widgets"), R"([{"options":["Red","Blue"],"type":"options"}])");
    EXPECT_FALSE(sent[1].metadata.contains("widgets"));
    EXPECT_NE(sent[0].id, sent[1].id);
    // The newer question replaces the older as the session's pending one.
    EXPECT_EQ(c.asks->find("session-7"), (PendingRequest{"ask-2", "user-9"}));
    EXPECT_FALSE(c.approvals->find("session-7"));
    ASSERT_FALSE(c.plugin->typing().empty());
    // The last typing call must switch the sign off, since from here on it is the person's turn.
    EXPECT_FALSE(c.plugin->typing().back().typing);
}

// The text goes out first as a stream piece and then as a full message under the same id.
// FinalReply is given no text here, so the content comes from what text() was passed; 19 is the
// length of "Here is the report.".
TEST(ChannelReplyStream, TheFinalReplyCarriesTheRunsFilesAndSaysWhoAnswers) {
    LogCapture logs;
    Conversation c;
    const auto report = c.file("report.pdf", "%PDF");
    auto s = c.stream();
    s.text("Here is the report.", false);
    s.finish(FinalReply{"agent-3", 19, {report, "https://example.org/x.png"}});

    const auto sent = c.plugin->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].msg_type, comm::CommMessageType::Stream);
    EXPECT_TRUE(sent[0].attachments.empty());
    const auto& final = sent[1];
    EXPECT_EQ(final.msg_type, comm::CommMessageType::Message);
    EXPECT_EQ(final.id, sent[0].id);
    EXPECT_EQ(final.content, "Here is the report.");
    // Two addresses were given and one is attached: the outside link names no file in the home
    // folder, so it is left out.
    ASSERT_EQ(final.attachments.size(), 1u);
    EXPECT_EQ(final.attachments[0].filename, "report.pdf");
    EXPECT_EQ(final.metadata.at("senderName"), "Bot");
    EXPECT_EQ(final.metadata.at("senderKind"), "agent");
    // The agent's id is meant for the log alone: it must appear there, as checked below, but not
    // in what the conversation receives.
    EXPECT_FALSE(final.metadata.contains("agentId"));

    const auto text = logs.text();
    EXPECT_EQ(LogCapture::count(text, "RESPONSE: agent reply \xE2\x80\x94 attaching ONLY senderName (no agent id on the wire)"),
              1u);
    EXPECT_EQ(LogCapture::count(text, "agent_id=agent-3"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "response_len=19"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "orvoai_identity"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "attachment_count=1"), 1u) << text;
    EXPECT_EQ(LogCapture::count(text, "streamed=true"), 1u) << text;
}

// With no text there is no stream piece before it, so the only message is the one with the file.
// Its empty content must not make it count as an empty reply, which would be skipped and the file
// lost.
TEST(ChannelReplyStream, ARunThatSaidNothingSendsItsFilesAlone) {
    LogCapture logs;
    Conversation c;
    const auto chart = c.file("chart.png", "\x89PNG\r\n\x1a\n");
    auto s = c.stream();
    s.finish(FinalReply{"", 0, {chart}});
    const auto sent = c.plugin->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "");
    ASSERT_EQ(sent[0].attachments.size(), 1u);
    EXPECT_EQ(sent[0].attachments[0].mime_type, "image/png");
    EXPECT_EQ(LogCapture::count(logs.text(), "sending comm attachments (no text response)"), 1u);
    EXPECT_EQ(LogCapture::count(logs.text(), "comm reply skipped"), 0u);
}

// The file is given in both rounds. In the first it is all there is, and as this transport takes
// no files, nothing is left to send and the reply is skipped.
TEST(ChannelReplyStream, OtherTransportsGetNoFiles) {
    LogCapture logs;
    Conversation c("slack");
    const auto report = c.file("report.pdf", "%PDF");
    {
        // The block ends the first stream before the second one starts on the same target.
        auto s = c.stream();
        s.finish(FinalReply{"", 0, {report}});
    }
    EXPECT_TRUE(c.slack->sent.empty());
    EXPECT_EQ(LogCapture::count(logs.text(), "comm reply skipped: empty response from agent"), 1u);
    {
        auto s = c.stream();
        s.text("done", false);
        s.finish(FinalReply{"", 4, {report}});
    }
    // The piece and the final message, both from the second round. That no upload reached the
    // cloud plugin shows that the file was not sent by the other way either.
    ASSERT_EQ(c.slack->sent.size(), 2u);
    EXPECT_EQ(c.slack->sent[1].content, "done");
    EXPECT_TRUE(c.slack->sent[1].attachments.empty());
    EXPECT_TRUE(c.plugin->uploads().empty());
}

}  // namespace
}  // namespace orvo::server::test
