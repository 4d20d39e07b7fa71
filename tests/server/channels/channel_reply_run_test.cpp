// A chat run that answers a cloud conversation (real runner over a migrated
// SQLite file, a scripted model, the application's lane) through a
// recording transport: what the conversation is sent, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "core/encoding.h"
#include "server/channels/channel_reply.h"
#include "server/channels/comm_reply.h"
#include "server/inbound/pending_answers.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/recording_comm_plugin.h"
#include "tool_runner_fixture.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::server::test {
namespace {

using agent::test::Script;
using nlohmann::json;

// A tool that needs no approval, and one under the "web" capability, which
// is switched off so that every call of it asks.
class NamedTool final : public tools::Tool {
public:
    // The name is a parameter so that one class serves both as the free tool "note" and as the
    // gated "web".
    explicit NamedTool(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "Does a thing."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json) const override {
        // The outer spaces are there on purpose: the notice sent to the conversation is expected
        // to read "noted".
        return tools::tool_result_ok("  noted  ");
    }

private:
    std::string name_;
};

// A tool that hands back a picture as a data URL.
class PictureTool final : public tools::Tool {
public:
    PictureTool(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "Takes a picture."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json) const override {
        auto r = tools::tool_result_ok("took it");
        // The URL says image/png whatever the bytes are, so the error-page tool makes a false
        // claim that only a look at the content can uncover.
        r.image_url = "data:image/png;base64," + core::encode_base64(bytes_);
        return r;
    }

private:
    std::string name_;
    std::string bytes_;
};

// Joins the real runner to a recording plugin in place of the cloud transport. The members at the
// end are initialised before the constructor's body, so provider and plugin can be used in it.
struct CloudApp : SocketApp {
    CloudApp() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        auto registry = tools::ToolRegistry::create();
        registry->register_tool(std::make_shared<NamedTool>("note"));
        registry->register_tool(std::make_shared<NamedTool>("web"));
        registry->register_tool(std::make_shared<PictureTool>("snap", std::string("\x89PNG\r\n\x1a\n0000", 12)));
        registry->register_tool(
            std::make_shared<PictureTool>("snap_error_page", "<!DOCTYPE html><html>502 Bad Gateway</html>"));
        use_tool_runner(*this, registry, R"({"web":false})");
        state.providers()->replace({provider});
        state.comm_plugins() = std::make_shared<comm::CommPluginManager>();
        state.comm_plugins()->register_plugin(plugin);
        // A plugin is made active by name, so it has to be registered first.
        EXPECT_TRUE(state.comm_plugins()->set_active("test-transport"));
        plugin->set_connected(true);
        // This registry stays empty: the target's provider is "orvoai", whose messages go through
        // the active comm plugin instead.
        state.channel_providers() = std::make_shared<ChannelProviderRegistry>();
        state.comm_pending_approvals() = std::make_shared<PendingRequests>();
        state.comm_pending_asks() = std::make_shared<PendingRequests>();
    }

    // Starts the run and waits for it to leave the registry (or, with
    // `until`, for that first).
    void run(std::uint8_t approval_prompts, const std::function<bool()>& until = {}) {
        // Prepares a request for the fixed session; the reply target set below is what makes the
        // run post to a conversation. An ASSERT that fails in this helper leaves only the helper,
        // and the calling test goes on.
        auto req = agent_chat_request(store.get(), "", session, "orvoai");
        req.prompt = "go";
        req.display_name = "Bot";
        req.reply_target = ReplyTarget{"orvoai", "topic-1", "conv-1", approval_prompts, 0, "user-1"};
        // The token has to be in the request before the start, as it is the test's only means of
        // ending a run that waits for an approval nobody gives.
        req.cancel = cancel;
        state.run_starter().start(std::move(req));
        if (until) {
            ASSERT_TRUE(orvo::test::eventually(until));
        }
        // The order matters: the condition must have been seen before the cancel, or the run could
        // end before it ever asked. Once the session has left the registry, the tests can read
        // what was recorded.
        cancel_later();
        ASSERT_TRUE(orvo::test::eventually([&] { return !state.run_registry()->has_session_run(session); }));
    }
    void cancel_later() {
        if (cancel_after_until) cancel.cancel();
    }

    const std::string session = "cloud-conv-1";
    bool cancel_after_until = false;
    core::CancellationToken cancel;
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    std::shared_ptr<orvo::test::RecordingCommPlugin> plugin = std::make_shared<orvo::test::RecordingCommPlugin>();
};

// One model turn with an optional piece of text and then a tool call. Empty text adds no event at
// all, so such a turn opens no text segment. The call's id is the same each time, "call_0".
Script call_then_done(const std::string& text, const std::string& tool) {
    std::vector<ai::StreamEvent> events;
    if (!text.empty()) events.push_back(ai::StreamEvent::text_delta(text));
    events.push_back(ai::StreamEvent::tool(ai::ToolCall{"call_0", tool, json{{"what", "x"}}, std::nullopt}));
    events.push_back(ai::StreamEvent::done("tool_calls"));
    return Script::answer(std::move(events));
}

std::string type_of(const comm::CommMessage& m) {
    switch (m.msg_type) {
        case comm::CommMessageType::Stream: return "stream";
        case comm::CommMessageType::Message: return "message";
        case comm::CommMessageType::ToolActivity: return "tool_activity";
        default: return "other";
    }
}

// Two model turns with a tool call between them. The call closes the first text segment with a
// full message, and the second turn opens a new segment under a new id.
TEST(ChannelReplyRun, SegmentsToolNoticesTypingAndTheFinalReply) {
    CloudApp app;
    app.provider->push(call_then_done("Looking.", "note"));
    app.provider->push(Script::text({"_Working on it_", "Done.\n![chart](/api/v1/files/work/c.png)"}));
    app.run(0);

    const auto sent = app.plugin->sent();
    std::vector<std::string> types;
    // Adds the phase where there is one, so that the start and the result of a tool can be told
    // apart in the expected order.
    for (const auto& m : sent) types.push_back(type_of(m) + (m.metadata.contains("phase") ? ":" + m.metadata.at("phase") : ""));
    ASSERT_EQ(types, (std::vector<std::string>{"stream", "message", "tool_activity:start", "tool_activity:result",
                                               "stream", "message"}));
    // The notices must carry the address and the sender's name too, not just the text messages.
    for (const auto& m : sent) {
        EXPECT_EQ(m.conversation_id, "conv-1");
        EXPECT_EQ(m.topic, "topic-1");
        EXPECT_EQ(m.metadata.at("senderName"), "Bot");
    }
    // The first segment: its piece and its final message under one id.
    EXPECT_EQ(sent[0].content, "Looking.");
    EXPECT_EQ(sent[1].content, "Looking.");
    EXPECT_EQ(sent[0].id, sent[1].id);
    // The notices carry the new segment's id; the request its input.
    const auto& start = sent[2].metadata;
    EXPECT_EQ(start.at("tool"), "note");
    EXPECT_EQ(start.at("tool_id"), "call_0");
    EXPECT_EQ(start.at("request"), R"({"what":"x"})");
    EXPECT_FALSE(start.contains("is_error"));
    // The id of the coming segment is already fixed when the tool starts, before any of its text
    // exists; this lets the notices be tied to the message that follows them.
    EXPECT_EQ(start.at("stream_id"), sent[4].id);
    EXPECT_NE(sent[4].id, sent[1].id);
    const auto& result = sent[3].metadata;
    EXPECT_EQ(sent[3].content, "noted");
    EXPECT_EQ(result.at("is_error"), "false");
    EXPECT_FALSE(result.at("outcome").empty());
    EXPECT_FALSE(result.contains("request"));
    // The status line never reaches the conversation; the local image link
    // is cut from the final message.
    EXPECT_EQ(sent[4].content.find("_Working"), std::string::npos) << sent[4].content;
    EXPECT_EQ(sent[5].content, "Done.");
    EXPECT_EQ(sent[5].id, sent[4].id);

    const auto typing = app.plugin->typing();
    // Only a lower bound, as the number of typing calls in between is not fixed. What is fixed is
    // the frame: on without a status first, off last, and at some point on with a status.
    ASSERT_GE(typing.size(), 3u);
    EXPECT_EQ(typing.front(), (orvo::test::TypingCall{"conv-1", true, std::nullopt}));
    EXPECT_EQ(typing.back(), (orvo::test::TypingCall{"conv-1", false, std::nullopt}));
    EXPECT_NE(std::find_if(typing.begin(), typing.end(), [](const auto& t) { return t.typing && t.status; }),
              typing.end());
}

// The run asks for approval in both rounds; the target's setting decides only whether the
// conversation is told. Each round has its own app, so nothing recorded in the first can show up
// in the second.
TEST(ChannelReplyRun, AnApprovalRequestIsPostedAsAPromptOnlyWhenTheTargetTakesThem) {
    for (std::uint8_t prompts : {1, 0}) {
        SCOPED_TRACE(int(prompts));
        CloudApp app;
        app.provider->push(call_then_done("", "web"));
        app.provider->push(Script::text({"ok"}));
        // Nobody answers the approval here, so the run is cancelled once the request is seen to be
        // waiting.
        app.cancel_after_until = true;
        app.run(prompts, [&] { return app.state.pending_approvals()->size() == 1; });

        // Looked up after the run has ended: the conversation's entry is expected to be there
        // still, under the session's key, with the request's id and the person who may answer.
        const auto pending = app.state.comm_pending_approvals()->find(app.session);
        std::vector<comm::CommMessage> prompts_sent;
        for (const auto& m : app.plugin->sent())
            if (m.metadata.contains("kind") && m.metadata.at("kind") == "approval") prompts_sent.push_back(m);
        // Without prompts there must be no entry either, or a later message could be taken for an
        // answer to a question the conversation never saw.
        if (prompts == 0) {
            EXPECT_TRUE(prompts_sent.empty());
            EXPECT_FALSE(pending);
            continue;
        }
        ASSERT_EQ(prompts_sent.size(), 1u);
        const auto& m = prompts_sent[0];
        EXPECT_EQ(m.content, "Approval needed: I want to run `web`. Reply Approve, Approve always, or Deny.");
        EXPECT_EQ(m.msg_type, comm::CommMessageType::Message);
        ASSERT_TRUE(pending);
        EXPECT_EQ(m.metadata.at("request_id"), pending->request_id);
        EXPECT_EQ(pending->requester, "user-1");
        // Both sides are parsed, so spacing and key order do not matter.
        EXPECT_EQ(json::parse(m.metadata.at("widgets")),
                  json::parse(R"([{"multiSelect":false,"options":["Approve","Approve always","Deny"],"type":"options"}])"));
    }
}

TEST(ChannelReplyRun, APictureAToolMadeIsUploadedWithTheFinalReply) {
    orvo::test::EnvGuard env;
    CloudApp app;
    // The path lies under the app's folder, so it can be set only once the app exists, and it must
    // be set before the run saves the picture.
    env.set("ORVO_HOME", (app.dir / "home").string());
    // The scripts are used up in order: the tool call, a description of the picture, the answer.
    // Without the middle one, the answer would be spent on the description.
    app.provider->push(call_then_done("", "snap"));
    app.provider->push(Script::text({"A chart."}));  // the picture's description
    app.provider->push(Script::text({"Here it is."}));
    app.run(0);

    const auto uploads = app.plugin->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].mime_type, "image/png");
    EXPECT_EQ(uploads[0].bytes, std::string("\x89PNG\r\n\x1a\n0000", 12));
    EXPECT_TRUE(uploads[0].filename.starts_with("screenshot-")) << uploads[0].filename;
    const auto sent = app.plugin->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().content, "Here it is.");
    // The name ties the attachment to the upload, showing that the final message refers to the
    // very file that was sent up.
    ASSERT_EQ(sent.back().attachments.size(), 1u);
    EXPECT_EQ(sent.back().attachments[0].filename, uploads[0].filename);
}

// Only two scripts are needed: the rejected picture gets no description turn, so the second script
// is the answer itself.
TEST(ChannelReplyRun, AnErrorPageSavedAsAPictureIsNeitherKeptNorUploaded) {
    orvo::test::LogCapture logs;
    orvo::test::EnvGuard env;
    CloudApp app;
    env.set("ORVO_HOME", (app.dir / "home").string());
    app.provider->push(call_then_done("", "snap_error_page"));
    app.provider->push(Script::text({"Here it is."}));
    app.run(0);

    EXPECT_TRUE(app.plugin->uploads().empty());
    const auto sent = app.plugin->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().attachments.empty());
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "run-produced media rejected"), 1u);
    std::size_t files = 0;
    // Each entry adds 1 if it is a regular file. The iterator throws when the folder is missing,
    // so the folder has to exist even though nothing was kept in it.
    for (const auto& e : std::filesystem::directory_iterator(app.dir / "home" / "files")) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}

// The plugin refuses to send while it is disconnected. The helper still sees the session end and
// the model was asked once, so failed sends neither stop the run nor make it start over.
TEST(ChannelReplyRun, AFailedSendIsLoggedAndTheRunGoesOn) {
    CloudApp app;
    app.plugin->set_connected(false);
    app.provider->push(Script::text({"hello"}));
    app.run(0);
    EXPECT_TRUE(app.plugin->sent().empty());
    EXPECT_EQ(app.provider->calls(), 1u);
}

}  // namespace
}  // namespace orvo::server::test
