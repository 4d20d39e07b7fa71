// A channel message answered by a real chat run (migrated SQLite file, a
// scripted model, the application's lane): the reply the bridge gets, what
// it leaves out, and a run that asks for an approval the channel cannot show.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/profile_queries.h"
#include "server/accounts/notification_service.h"
#include "server/channels/channel_chat.h"
#include "server/runs/event_hub.h"
#include "socket_app_fixture.h"
#include "tool_runner_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::server::test {
namespace {

using agent::test::Script;
using nlohmann::json;

// A tool whose calls fall under the "web" capability, switched off: every
// call waits for an approval.
class GatedTool final : public tools::Tool {
public:
    std::string_view name() const override { return "web"; }
    std::string description() const override { return "Fetches pages."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json) const override {
        // The count rises only if the tool really executes, so a test can tell a call that was
        // refused or is still waiting (0) from one that ran.
        runs.fetch_add(1);
        return tools::tool_result_ok("fetched");
    }
    // It is mutable because execute is const, and atomic because the test's thread reads it while
    // a run may be working on another.
    mutable std::atomic<int> runs{0};
};

// The members declared at the end of the struct have default initialisers, which run before the
// constructor's body. That is why web and provider can already be registered there.
struct ChannelApp : SocketApp {
    ChannelApp() : SocketApp({.lanes = true, .backoff_base = std::chrono::milliseconds(1)}) {
        auto registry = tools::ToolRegistry::create();
        registry->register_tool(web);
        use_tool_runner(*this, registry, R"({"web":false})");
        state.providers()->replace({provider});
    }

    // Each call builds a new service, so whatever must last from one message to the next lives in
    // the app's state. Every message uses the same session key and no thread. With the default,
    // empty parser no text is taken for an install code.
    std::expected<std::string, agent::ChannelChatFailure> say(const std::string& text, InstallCodeParser parse = {}) {
        ChannelChatService chat(state.run_starter(), std::move(parse));
        return chat.run_channel_chat(agent::ChannelChatRequest{.agent_id = "A",
                                                               .session_key = session,
                                                               .plugin = "chat",
                                                               .channel_id = "C1",
                                                               .thread_ts = std::nullopt,
                                                               .text = text});
    }

    const std::string session = "agent:A:chat:C1";
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    std::shared_ptr<GatedTool> web = std::make_shared<GatedTool>();
};

// One model turn that asks for the gated tool and stops with "tool_calls", so the run has to deal
// with the call before it can ask the model again.
Script web_call() {
    ai::ToolCall c{"call_0", "web", json{{"action", "fetch"}, {"url", "https://example.org/a"}}, std::nullopt};
    return Script::answer({ai::StreamEvent::tool(std::move(c)), ai::StreamEvent::done("tool_calls")});
}

// The first two of the five chunks are dropped whole: one is wrapped in underscores once its outer
// spaces are ignored, the other is the background notice. The remaining three are joined
// unchanged: "_Working" + " stays_\n" + "Here it is.".
TEST(ChannelChatRun, ProgressLinesAndTheBackgroundNoticeAreLeftOut) {
    ChannelApp app;
    app.provider->push(Script::text({"  _Working on the list…_ ", " Working on this in the background...\n",
                                     "_Working", " stays_\n", "Here it is."}));
    auto reply = app.say("list it");
    ASSERT_TRUE(reply) << reply.error().error;
    // "_Working" without its closing underscore is ordinary text; with the
    // next chunk it is still kept, since each chunk is judged alone.
    EXPECT_EQ(*reply, "_Working stays_\nHere it is.");
    // This is checked without waiting: by the time the reply is handed back, the session must
    // already be free for the next message.
    EXPECT_FALSE(app.state.run_registry()->has_session_run(app.session));
    ASSERT_EQ(app.provider->calls(), 1u);
}

// The lane shows only in the log, so the test reads it there. The capture is created before the
// app so that it sees all that the app logs.
TEST(ChannelChatRun, TheRunGoesOnTheCommLane) {
    orvo::test::LogCapture logs;
    ChannelApp app;
    app.provider->push(Script::text({"hi"}));
    auto reply = app.say("hello");
    ASSERT_TRUE(reply) << reply.error().error;
    EXPECT_EQ(*reply, "hi");
    // One snapshot serves both counts, so lines logged in between cannot make them disagree.
    const auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "spawning lane task lane=comm task_id=comm-"), 1u) << text;
    EXPECT_EQ(orvo::test::LogCapture::count(text, "unknown lane"), 0u) << text;
}

// The second script would make the reply "done" if the run went on past the approval. Getting the
// fixed reply instead, with the tool's count still 0, shows that the run stopped at the request.
// The cancelled run still counts as an answer, not as a ChannelChatFailure, so the bridge has text
// to post.
TEST(ChannelChatRun, AnApprovalRequestCancelsTheRunWithTheFixedReply) {
    orvo::test::LogCapture logs;
    ChannelApp app;
    app.provider->push(web_call());
    app.provider->push(Script::text({"done"}));
    auto reply = app.say("fetch it");
    ASSERT_TRUE(reply) << reply.error().error;
    EXPECT_EQ(*reply, channel_approval_reply);
    // The length is pinned as well as the constant, so an edit to the wording has to be made here
    // too.
    EXPECT_EQ(reply->size(), 134u);
    EXPECT_EQ(app.web->runs.load(), 0);
    EXPECT_FALSE(app.state.run_registry()->has_session_run(app.session));
    // The waiting approval ends with the run (on the agent's thread).
    EXPECT_TRUE(orvo::test::eventually([&] { return app.state.pending_approvals()->size() == 0; }));
    EXPECT_EQ(orvo::test::LogCapture::count(
                  logs.text(), "channel chat requested approval; cancelling because channel dispatch has no approval UI"),
              1u);
}

// With the provider list emptied the run starts but can only fail. Its error comes back as the
// reply's text, in the expected's value; the failure side is left for messages that could not be
// run.
TEST(ChannelChatRun, ARunThatOnlyFailsRepliesWithItsError) {
    orvo::test::LogCapture logs;
    ChannelApp app;
    app.state.providers()->replace({});
    auto reply = app.say("hello");
    ASSERT_TRUE(reply) << reply.error().error;
    EXPECT_EQ(*reply, "I couldn't finish that: No AI providers configured. Add API keys in Settings > Providers.");
    EXPECT_FALSE(app.state.run_registry()->has_session_run(app.session));
    EXPECT_GE(orvo::test::LogCapture::count(logs.text(), "channel chat error"), 1u);
}

// Each "é" takes two bytes, so 250 of them are 500 bytes. The limit counts characters: 200 of them
// are 400 bytes, hence substr(0, 400). A cut at 200 bytes would keep only 100 characters. The
// opening words are not counted in the limit.
TEST(ChannelErrorReply, TheErrorIsCutTo200Characters) {
    const std::string e_acute = "\xC3\xA9";
    std::string long_error;
    for (int i = 0; i < 250; ++i) long_error += e_acute;
    EXPECT_EQ(channel_error_reply("boom"), "I couldn't finish that: boom");
    const auto cut = channel_error_reply(long_error);
    EXPECT_EQ(cut, "I couldn't finish that: " + long_error.substr(0, 400));
}

TEST(ChannelChatRun, AnInstallCodeIsNotRedeemedNorChattedButTheUserIsToldOfIt) {
    ChannelApp app;
    // The subscription comes before the first message, as the events of both messages are counted
    // below.
    auto rx = app.state.hub()->subscribe();
    // It matches only the text with its outer spaces, so the test also shows that the parser is
    // given the message untrimmed. What it returns, not what was typed, ends up in the
    // notification.
    const auto parse = [](std::string_view text) -> std::optional<std::string> {
        if (text == " orvo-1234 ") return std::string("ORVO-1234");
        return std::nullopt;
    };
    for (int i = 0; i < 2; ++i) {
        auto reply = app.say(" orvo-1234 ", parse);
        ASSERT_TRUE(reply) << reply.error().error;
        EXPECT_EQ(*reply, "Install codes from channels need your confirmation in the Orvo app.");
    }
    EXPECT_EQ(app.provider->calls(), 0u);
    EXPECT_FALSE(app.state.run_registry()->has_session_run(app.session));

    // One notification carries the normalised code; sent again, it is renewed.
    auto user = db::ensure_local_user(*app.store);
    ASSERT_TRUE(user);
    auto rows = NotificationService(*app.store, *user).page(10, 0);
    ASSERT_TRUE(rows) << rows.error().to_string();
    // Two messages leave one row because the row's id is built from the code: the second message
    // meets the same id and renews the row.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, "install-code:ORVO-1234");
    EXPECT_EQ((*rows)[0].type, "install_code");
    EXPECT_EQ((*rows)[0].body, "ORVO-1234");
    EXPECT_EQ((*rows)[0].agent_id, "A");
    std::vector<json> events;
    // Drains the hub until 50 ms pass without an event; the item then holds no HubEventPtr and the
    // loop ends. Events of other types are skipped.
    while (true) {
        auto item = rx.recv_for(std::chrono::milliseconds(50));
        auto* event = std::get_if<HubEventPtr>(&item);
        if (!event) break;
        if ((*event)->type == "notification_created") events.push_back(json::parse(*shared_hub_frame(**event))["data"]);
    }
    // Unlike the rows, the events are not merged: the renewal is announced again, so the user
    // hears of the second message too.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["body"], "ORVO-1234");
    EXPECT_EQ(events[0]["title"], "Install code received in chat");
    EXPECT_EQ(events[1]["readAt"], nullptr);
}

struct ReplyCase {
    std::string name;
    std::string streamed;
    std::string reply;
};

TEST(ChannelReplyText, BlankLinesGoOnlyFromLongRepliesAndLineEndCarriageReturnsGo) {
    // Builds a text with exactly `feeds` line feeds, the second line being blank or two spaces.
    // For 20: one feed opens the blank line, 18 more each bring a "b", and the last brings the
    // "z".
    const auto lines = [](int feeds, bool blank_spaces) {
        std::string s = "a";
        for (int i = 1; i < feeds; ++i) s += i == 1 ? (blank_spaces ? "\n  " : "\n") : "\nb";
        return s + "\nz";
    };
    // The 20-feed text without its blank line: "a", 18 lines of "b" and "z", which leaves 19
    // feeds. The limit is therefore judged on the text as it came, before lines are dropped.
    std::string without_blank = "a";
    for (int i = 0; i < 18; ++i) without_blank += "\nb";
    without_blank += "\nz";
    const std::vector<ReplyCase> cases = {
        {"19 feeds keep a blank line", lines(19, false), lines(19, false)},
        {"20 feeds drop it", lines(20, false), without_blank},
        {"20 feeds drop a line of spaces", lines(20, true), without_blank},
        {"carriage return before a feed", "one\r\ntwo\rthree\r\n", "one\ntwo\rthree"},
        {"trimmed", "  \n hi \n\n", "hi"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(channel_reply_text(tc.streamed), tc.reply);
    }
}

}  // namespace
}  // namespace orvo::server::test
