/*
 * Checks how messaging commands for the plugin `chan` become JSON ops, travel to a bridge and get
 * their answer, with an in-memory bridge in place of a running one. `dispatch_plugin_call` finds
 * the bridge by agent and plugin, sends it the op with a fresh `req_id`, and waits on the shared
 * `ChannelReplies` until that id is resolved, the waiting entries are dropped or the time runs
 * out. `FakeBridge` decides which of these happens, and keeps the ops it accepted for the tests to
 * inspect.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_tool_fixture.h"
#include "support/eventually.h"
#include "tools/plugin_tool/channel_op.h"
#include "tools/plugin_tool/channel_replies.h"
#include "tools/plugin_tool/plugin_tool.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// One bridge "a1:chan" that records what it is sent and answers as told.
struct FakeBridge {
    // `ok` and `fail` resolve the request, `silent` accepts the op and never reports, `drop` gives
    // up the waiting entries, and `closed` refuses the op at once.
    enum class Answer { ok, fail, silent, drop, closed };
    Answer answer = Answer::ok;
    std::optional<std::string> error;
    // Shared with the handle given to the dispatcher: the caller waits on the same object that
    // `send` resolves, so the two must never be separate instances.
    std::shared_ptr<ChannelReplies> replies = ChannelReplies::create();
    std::mutex mu;
    std::vector<json> sent;

    PluginToolState state(const test::PluginFolders& f) {
        PluginToolState s = f.state();
        // Keeps the `silent` case short. The expected text still speaks of 30s, so that wording
        // does not follow this value.
        s.channel_op_wait = 300ms;
        // Only agent `a1` has a bridge; a lookup for another agent, such as `a2:chan`, finds none
        // and yields the "not running" answer.
        s.bridges = [this](const std::string& key) -> std::optional<ChannelBridgeHandle> {
            if (key != "a1:chan") return std::nullopt;
            return ChannelBridgeHandle{[this](const json& op) { return send(op); }, replies};
        };
        return s;
    }
    // Returns false before recording anything when closed, so `sent` holds just the ops the bridge
    // accepted.
    bool send(const json& op) {
        if (answer == Answer::closed) return false;
        {
            std::lock_guard lock(mu);
            sent.push_back(op);
        }
        // Reading a key from a const json requires that it exists, so an op without `req_id` must
        // not get here. The id is copied because the reply thread may still need it after `op` is
        // gone.
        const std::string id = op["req_id"];
        if (answer == Answer::ok || answer == Answer::fail)
            std::thread([this, id, ok = answer == Answer::ok] { replies->resolve(id, {ok, error}); }).detach();
        if (answer == Answer::drop) std::thread([this] { replies->drop_all(); }).detach();
        return true;
    }
};

struct ChannelOpFixture : ::testing::Test {
    test::PluginFolders f;
    FakeBridge bridge;
    ToolContext ctx = test::agent_context();
    // `args` carries flags as JSON beside those written in the command text, so a test can supply
    // them either way.
    ToolResult run(const std::string& command, json args = json::object()) {
        return dispatch_plugin_call(json{{"resource", "chan"}, {"command", command}, {"args", args}}, bridge.state(f),
                                    ctx);
    }
};

TEST_F(ChannelOpFixture, APostGoesToTheBridgeAndItsReportIsTheAnswer) {
    auto r = run("post --channel C1 --text hello");
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Op `post` completed on plugin `chan`.");
    ASSERT_EQ(bridge.sent.size(), 1u);
    const json& op = bridge.sent[0];
    // The four keys are `op`, `channel`, `text` and `req_id`; outside a conversation no
    // `thread_ts` is added.
    EXPECT_EQ(op.size(), 4u);
    EXPECT_EQ(op["op"], "post");
    EXPECT_EQ(op["channel"], "C1");
    EXPECT_EQ(op["text"], "hello");
    // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(op["req_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(bridge.replies->pending(), 0u);
}

TEST_F(ChannelOpFixture, TheOutcomesHaveTheirTexts) {
    struct Case {
        FakeBridge::Answer answer;
        std::optional<std::string> error;
        std::string text;
    };
    // A failure without an error text falls back to "unknown error". The timeout and the drop both
    // leave the outcome open in their wording, because the op had already been accepted, whereas
    // `closed` means it was not.
    const Case cases[] = {
        {FakeBridge::Answer::fail, "rate limited", "Op `post` on plugin `chan` failed: rate limited"},
        {FakeBridge::Answer::fail, std::nullopt, "Op `post` on plugin `chan` failed: unknown error"},
        {FakeBridge::Answer::silent, std::nullopt,
         "Op `post` on plugin `chan` timed out after 30s without a result from the bridge. The op may still complete "
         "asynchronously, but its outcome is unknown."},
        {FakeBridge::Answer::drop, std::nullopt,
         "Bridge for plugin `chan` (agent `a1`) closed before reporting the result of `post`. The op may or may not "
         "have run on the platform — check the channel for evidence and retry if needed."},
        {FakeBridge::Answer::closed, std::nullopt,
         "Bridge for plugin `chan` (agent `a1`) appears to have closed its stdin: channel closed. Restart the channel "
         "in Settings → Channels."},
    };
    for (const auto& c : cases) {
        bridge.answer = c.answer;
        bridge.error = c.error;
        auto r = run("post --channel C1 --text hi");
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.text);
        // The waiting entry leaves on every path.
        EXPECT_EQ(bridge.replies->pending(), 0u) << c.text;
    }
}

TEST_F(ChannelOpFixture, FlagsComeFromTheCommandTheArgsAndTheConversation) {
    // Gives the run a conversation in channel C9 and thread T1, from which missing flags are
    // filled in.
    ctx.channel_context = ChannelContext{"slack", "C9", "T1"};
    run("post --channel C1 --text hello");
    run("post --text hello");
    run("post", {{"channel", "C2"}, {"text", "hi"}});
    run("upload --channel C1 --path /tmp/a.png --caption");
    ASSERT_EQ(bridge.sent.size(), 4u);
    // The explicit C1 wins over the conversation's C9, and the thread is still added. The second
    // op names no channel and gets C9; the third takes C2 from the args, which also go before the
    // conversation.
    EXPECT_EQ(bridge.sent[0]["channel"], "C1");
    EXPECT_EQ(bridge.sent[0]["thread_ts"], "T1");
    EXPECT_EQ(bridge.sent[1]["channel"], "C9");
    EXPECT_EQ(bridge.sent[2]["channel"], "C2");
    // A flag at the end of the command with no value counts as "true".
    EXPECT_EQ(bridge.sent[3]["caption"], "true");
    // A flag followed directly by another flag is "true" as well: `--text` is not swallowed as the
    // channel. The leading op name is not a flag and is left out.
    EXPECT_EQ(parse_op_flags("post --channel --text hi"), (OpFlags{{"channel", "true"}, {"text", "hi"}}));
    EXPECT_EQ(build_op_json("dm", {{"user", "U1"}}).error(), "missing required `--text`");
    // An empty caption is dropped from the op, not sent as an empty string.
    EXPECT_FALSE(build_op_json("upload", {{"channel", "C"}, {"path", "/p"}, {"caption", ""}})->contains("caption"));
}

TEST_F(ChannelOpFixture, AnUploadSendsOnlyAFileTheAgentMayUse) {
    const std::string inside = (f.tmp / "work" / "a.png").string();
    f.tmp.write("work/a.png", "png");
    ctx.allowed_paths = {(f.tmp / "work").string()};
    EXPECT_FALSE(run("upload --channel C1 --path " + inside).is_error);
    auto outside = run("upload --channel C1 --path /etc/hostname");
    EXPECT_TRUE(outside.is_error);
    EXPECT_TRUE(outside.content.starts_with("BLOCKED: cannot upload \"/etc/hostname\" — this agent is restricted to: "))
        << outside.content;
    // An empty list lifts the restriction to certain folders, yet a private key under `~/.ssh` is
    // still refused.
    ctx.allowed_paths.clear();
    auto key = run("upload --channel C1 --path ~/.ssh/id_rsa");
    EXPECT_TRUE(key.content.starts_with("BLOCKED: ")) << key.content;
    // One op for three uploads: both refusals happened before the bridge was asked.
    EXPECT_EQ(bridge.sent.size(), 1u);
}

TEST_F(ChannelOpFixture, RefusalsBeforeTheBridge) {
    EXPECT_EQ(run("post --text hello").content,
              "Channel op `post` for plugin `chan`: missing required `--channel`");
    // This session key names no agent, so there is no key to look a bridge up by, even with all
    // flags present.
    ctx.session_key = "chat:x";
    EXPECT_EQ(run("post --channel C1 --text hello").content,
              "Cannot route `post` to channel plugin `chan` — this run has no agent context. Channel ops only work "
              "inside agent-bound conversations or scheduled tasks that preserve their originating channel.");
    // A new context also replaces the session key changed above, leaving the missing bridge of
    // `a2` as the one reason to refuse.
    ctx = test::agent_context("a2");
    EXPECT_EQ(run("post --channel C1 --text hello").content,
              "Channel plugin `chan` is not running for agent `a2`. Enable it for this agent in Settings → Channels. "
              "(Real-time messaging ops {reply, post, upload, dm} only work when the bridge sidecar is live — there "
              "is no fallback CLI path.)");
    // Taken straight from the folders, this state has no `bridges` lookup set. The context is
    // still that of `a2`, so the missing registry is reported ahead of a missing bridge.
    PluginToolState none = f.state();
    auto r = dispatch_plugin_call(json{{"resource", "chan"}, {"command", "dm --user U --text t"}}, none, ctx);
    EXPECT_EQ(r.content, "Channel bridge registry not initialized — Orvo is still starting up.");
    EXPECT_TRUE(bridge.sent.empty());
}

}  // namespace
}  // namespace orvo::tools::plugin
