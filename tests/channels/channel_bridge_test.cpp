// An agent's channel bridge with the fake channel plugin as a real child:
// messages in, reply lines out on its standard input, the respond scope,
// operations through the registry, the keepalive watchdog, the back-off,
// the sign-in failure and the ways a plugin can misbehave.
#include "agent/agent_worker/channel_bridge.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_worker/plugin_auth_failure.h"
#include "channel_fixture.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_store.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tools/plugin_tool/plugin_tool.h"
#include "tools/tool_context.h"

namespace orvo::agent {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_channels::lines_of;

struct Launch {
    pid_t pid;
    long long ms;
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class ChannelBridgeTest : public ::testing::Test {
protected:
    // Starts the bridge of agent "A" ("Bot") on plugin "chat" running `script`.
    void start(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
        auto runner = test_channels::fake_channel_runner(tmp, store, script, std::move(env));
        AgentChannelsConfig config;
        config.agent_id = "A";
        config.agent_name = "Bot";
        config.channels.push_back({"chat", std::move(runner), {"serve"}, restart_delay});
        config.chat = [this](const ChannelChatRequest& r) -> std::expected<std::string, ChannelChatFailure> {
            std::lock_guard lock(mutex);
            requests.push_back(r);
            if (!outcomes.empty()) {
                auto f = outcomes.front();
                outcomes.erase(outcomes.begin());
                if (f) return std::unexpected(*f);
            }
            return answer;
        };
        config.notify = [this](const ChannelNotice& n) {
            std::lock_guard lock(mutex);
            notices.push_back(n);
        };
        config.registry.add = [this](const std::string& key, ChannelOpSender s, ChannelOpReplies r) {
            std::lock_guard lock(mutex);
            registered[key] = std::move(s);
            replies[key] = std::move(r);
            generations[key] = ++last_generation;
            return last_generation;
        };
        config.registry.remove = [this](const std::string& key, std::uint64_t generation) {
            std::lock_guard lock(mutex);
            if (generations[key] == generation) registered.erase(key);
        };
        config.timings = timings;
        channels = start_agent_channels(std::move(config));
    }

    std::vector<std::string> stdin_lines() { return lines_of(tmp / "stdin"); }
    std::vector<Launch> launches() {
        std::vector<Launch> out;
        for (const auto& l : lines_of(tmp / "launches")) {
            std::istringstream in(l);
            Launch x{};
            in >> x.pid >> x.ms;
            out.push_back(x);
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> t;
        for (auto& r : requests) t.push_back(r.text);
        return t;
    }
    std::size_t notice_count() {
        std::lock_guard lock(mutex);
        return notices.size();
    }

    void TearDown() override {
        const auto started = launches();
        if (channels) channels->stop();
        const auto guarded = qapp::registered_plugin_children();
        for (const auto& l : started) {
            EXPECT_TRUE(test::eventually([&] { return !alive(l.pid); })) << l.pid;
            EXPECT_EQ(std::count(guarded.begin(), guarded.end(), l.pid), 0) << l.pid;  // left the child guard
        }
        EXPECT_TRUE(registered.empty());
    }

    test::TempDir tmp;
    qapp::PluginStoreHandle store = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    ChannelTimings timings{.watchdog_period = 50ms,
                           .stale_after = 30'000ms,
                           .exit_grace = 200ms,
                           .term_grace = 2'000ms,
                           .write_timeout = 300ms,
                           .retry_wait = 10ms};
    std::chrono::milliseconds restart_delay = 100ms;
    std::mutex mutex;
    std::vector<ChannelChatRequest> requests;
    // What the chat runs give in turn (none: the answer); then the answer.
    std::vector<std::optional<ChannelChatFailure>> outcomes;
    std::vector<ChannelNotice> notices;
    std::map<std::string, ChannelOpSender> registered;
    std::map<std::string, ChannelOpReplies> replies;
    std::map<std::string, std::uint64_t> generations;
    std::uint64_t last_generation = 0;
    std::string answer = "<answer>";
    std::unique_ptr<AgentChannels> channels;
};

TEST_F(ChannelBridgeTest, DirectMessageGetsExactlyOneReplyLine) {
    start("out {\"text\":\"hello\",\"channel\":\"C1\",\"ts\":\"17.1\",\"channel_type\":\"im\",\"user\":\"U1\"}\n"
          "wait-input 1\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return !stdin_lines().empty(); }));
    EXPECT_EQ(stdin_lines(), (std::vector<std::string>{
                                 R"({"channel":"C1","op":"reply","text":"<answer>","user":"U1","user_ts":"17.1","username":"Bot"})"}));
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].session_key, "agent:A:chat:C1");
    EXPECT_EQ(requests[0].channel_id, "C1");
    EXPECT_EQ(requests[0].thread_ts, std::nullopt);
    EXPECT_TRUE(registered.contains("A:chat"));
    EXPECT_EQ(launches().size(), 1u);
    EXPECT_TRUE(qapp::registered_plugin_children().size() >= 1u);
}

TEST_F(ChannelBridgeTest, ChannelMessagesNeedAMentionUntilTheBotIsInTheThread) {
    start("out {\"text\":\"not for me\",\"channel\":\"C1\",\"ts\":\"1.1\",\"channel_type\":\"channel\",\"mentions_bot\":false}\n"
          "out {\"text\":\"bad \xff byte\",\"channel\":\"C1\",\"ts\":\"1.2\",\"channel_type\":\"channel\",\"mentions_bot\":true}\n"
          "wait-input 1\n"
          "out {\"text\":\"hey\",\"channel\":\"C1\",\"ts\":\"2.1\",\"channel_type\":\"channel\",\"mentions_bot\":true}\n"
          "wait-input 2\n"
          "out {\"text\":\"more\",\"channel\":\"C1\",\"thread_ts\":\"2.1\",\"ts\":\"2.2\",\"channel_type\":\"channel\"}\n"
          "out {\"text\":\"to bob\",\"channel\":\"C1\",\"thread_ts\":\"2.1\",\"ts\":\"2.3\",\"channel_type\":\"channel\",\"mentions_other\":true}\n"
          "out {\"text\":\"me\",\"channel\":\"C1\",\"thread_ts\":\"2.1\",\"ts\":\"2.4\",\"from_self\":true}\n"
          "wait-input 3\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return stdin_lines().size() == 3; }));
    EXPECT_EQ(texts(), (std::vector<std::string>{"bad \xEF\xBF\xBD byte", "hey", "more"}));
    const auto replies = stdin_lines();
    EXPECT_EQ(nlohmann::json::parse(replies[1])["thread_ts"], "2.1");  // a mention is answered in its thread
    EXPECT_EQ(nlohmann::json::parse(replies[2])["thread_ts"], "2.1");
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests[1].thread_ts, "2.1");
}

TEST_F(ChannelBridgeTest, OperationThroughTheRegistryReachesThePluginAndMarksItsThread) {
    start("wait-input 1\n"
          "out {\"text\":\"follow-up\",\"channel\":\"C1\",\"thread_ts\":\"9.9\",\"channel_type\":\"channel\",\"mentions_bot\":false}\n"
          "wait-input 2\nhold\n");
    ChannelOpSender sender;
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        if (auto it = registered.find("A:chat"); it != registered.end()) sender = it->second;
        return bool(sender);
    }));
    const nlohmann::json op = {{"op", "post"}, {"channel", "C1"}, {"thread_ts", "9.9"}, {"text", "x"}, {"req_id", "r1"}};
    ASSERT_TRUE(sender(op));
    ASSERT_TRUE(test::eventually([&] { return stdin_lines().size() == 2; }));
    EXPECT_EQ(nlohmann::json::parse(stdin_lines()[0]), op);
    EXPECT_EQ(texts(), (std::vector<std::string>{"follow-up"}));
}

// The plugin tool's channel operation, sent through this bridge: the
// plugin's report on the request id is the tool's answer.
TEST_F(ChannelBridgeTest, APluginToolOperationGetsThePluginsReport) {
    start("wait-input 1\nanswer-op \"ok\":true\nwait-input 2\nanswer-op \"ok\":false,\"error\":\"no such channel\"\n"
          "wait-input 3\nhold\n");
    tools::plugin::PluginToolState state;
    state.channel_op_wait = 10s;
    state.bridges = [this](const std::string& key) -> std::optional<tools::plugin::ChannelBridgeHandle> {
        std::lock_guard lock(mutex);
        auto s = registered.find(key);
        if (s == registered.end()) return std::nullopt;
        return tools::plugin::ChannelBridgeHandle{s->second, replies[key]};
    };
    ASSERT_TRUE(test::eventually([&] { return state.bridges("A:chat").has_value(); }));
    tools::ToolContext ctx = tools::new_tool_context();
    ctx.session_key = "agent:A:main";
    auto call = [&](const char* command) {
        return tools::plugin::dispatch_plugin_call(nlohmann::json{{"resource", "chat"}, {"command", command}}, state, ctx);
    };
    auto ok = call("post --channel C1 --text hello");
    EXPECT_FALSE(ok.is_error) << ok.content;
    EXPECT_EQ(ok.content, "Op `post` completed on plugin `chat`.");
    auto sent = nlohmann::json::parse(stdin_lines().at(0));
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent["op"], "post");
    EXPECT_EQ(sent["channel"], "C1");
    EXPECT_EQ(sent["text"], "hello");
    auto failed = call("dm --user U1 --text hi");
    EXPECT_EQ(failed.content, "Op `dm` on plugin `chat` failed: no such channel");
    // The bridge ends before it reports: the waiting operation learns so at once.
    std::thread stopper([&] {
        test::eventually([&] { return stdin_lines().size() == 3; });
        channels->stop();
    });
    auto dropped = call("post --channel C1 --text bye");
    stopper.join();
    EXPECT_TRUE(dropped.content.starts_with("Bridge for plugin `chat` (agent `A`) closed before reporting")) << dropped.content;
}

TEST_F(ChannelBridgeTest, OnlyARunThatCouldNotStartIsTriedAgain) {
    test::LogCapture logs;
    outcomes = {ChannelChatFailure{"busy", false}, ChannelChatFailure{"busy", false}, std::nullopt,
                ChannelChatFailure{"model failed", true}};
    start("out {\"text\":\"one\",\"channel_type\":\"im\"}\nwait-input 1\n"
          "out {\"text\":\"two\",\"channel_type\":\"im\"}\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return logs.text().find("channel dispatch failed") != std::string::npos; }));
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "one", "one", "two"}));  // the failed run is not repeated
    EXPECT_EQ(stdin_lines().size(), 1u);
}

TEST_F(ChannelBridgeTest, AtMostFourRunsAtOnceTheRestWait) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    int running = 0, most = 0;
    std::string script;
    for (int i = 1; i <= 6; ++i) script += "out {\"text\":\"" + std::to_string(i) + "\",\"channel_type\":\"im\"}\n";
    AgentChannelsConfig config;
    config.agent_id = "A";
    config.agent_name = "Bot";
    config.channels.push_back({"chat", test_channels::fake_channel_runner(tmp, store, script + "hold\n"), {"serve"}});
    config.chat = [&](const ChannelChatRequest&) -> std::expected<std::string, ChannelChatFailure> {
        std::unique_lock lock(gate_mutex);
        most = std::max(most, ++running);
        gate.notify_all();
        gate.wait(lock, [&] { return open; });
        --running;
        return "ok";
    };
    config.timings = timings;
    channels = start_agent_channels(std::move(config));
    bool four = false;
    {
        std::unique_lock lock(gate_mutex);
        four = gate.wait_for(lock, 30s, [&] { return running == 4; });
        open = true;  // also when it failed, so that the runs end
        gate.notify_all();
    }
    ASSERT_TRUE(four);
    ASSERT_TRUE(test::eventually([&] { return stdin_lines().size() == 6; }));
    channels->stop();
    EXPECT_EQ(most, 4);
}

TEST_F(ChannelBridgeTest, EmptyAnswerIsNoReply) {
    answer = "";
    start("out {\"text\":\"one\",\"channel_type\":\"im\"}\nout {\"text\":\"two\",\"channel_type\":\"im\"}\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return texts().size() == 2; }));
    channels->stop();  // the runs have answered: nothing more can be written
    EXPECT_TRUE(stdin_lines().empty());
}

TEST_F(ChannelBridgeTest, KeepalivesKeepOneLaunchAndTheirAbsenceRestartsIt) {
    timings.stale_after = 400ms;
    test::LogCapture logs;
    // Keepalives for five times the stale limit, then silence.
    start("keepalive 50\nsleep 2000\nout {\"text\":\"still here\",\"channel_type\":\"im\"}\nwait-input 1\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return stdin_lines().size() == 1; }));
    EXPECT_EQ(launches().size(), 1u);
    EXPECT_EQ(test::LogCapture::count(logs.text(), "bridge watchdog"), 0u);
    channels->stop();
    channels.reset();

    fs::remove(tmp / "launches");
    start("hold\n");
    ASSERT_TRUE(test::eventually([&] { return launches().size() >= 2; }));
    const auto l = launches();
    EXPECT_TRUE(test::eventually([&] { return !alive(l[0].pid); }));
    EXPECT_GE(l[1].ms - l[0].ms, 400 + 100);  // stale limit, then the restart delay
    EXPECT_NE(logs.text().find("bridge watchdog: no keepalive for > 30s, triggering respawn"), std::string::npos);
}

TEST_F(ChannelBridgeTest, PluginEndingAtOnceIsRestartedAfterADoublingWait) {
    start("exit 3\n");
    ASSERT_TRUE(test::eventually([&] { return launches().size() >= 4; }));
    const auto l = launches();
    for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(l[i].ms - l[i - 1].ms, 100LL << (i - 1)) << i;
    EXPECT_EQ(notice_count(), 0u);
}

TEST_F(ChannelBridgeTest, SignInFailureEndsTheBridgeWithOneNotice) {
    start("err Error: Token Expired\nexit 1\n");
    ASSERT_TRUE(test::eventually([&] { return notice_count() == 1; }));
    EXPECT_EQ(launches().size(), 1u);  // the bridge ended before it could start another
    std::lock_guard lock(mutex);
    EXPECT_EQ(notices[0].id, "auth-required:A:chat");
    EXPECT_EQ(notices[0].title, "chat needs authentication");
    EXPECT_EQ(notices[0].body,
              "Connect your chat account to enable the chat channel. Go to Settings \xE2\x86\x92 Plugins.");
    EXPECT_EQ(notices[0].event_body, "Connect your chat account to enable the chat channel.");
    EXPECT_EQ(notices[0].link, "/settings/plugins");
}

TEST_F(ChannelBridgeTest, ANumberWithFourHundredOneInItIsNoSignInFailure) {
    start("err request took 1401 ms\nexit 1\n");
    ASSERT_TRUE(test::eventually([&] { return launches().size() >= 2; }));
    EXPECT_EQ(notice_count(), 0u);
}

TEST_F(ChannelBridgeTest, OutputClosedWhileRunningEndsThatProcessAndStartsAnother) {
    start("close-stdout\nhold\n");
    ASSERT_TRUE(test::eventually([&] { return launches().size() >= 2; }));
    const auto first = launches()[0].pid;
    EXPECT_TRUE(test::eventually([&] { return !alive(first); }));
}

TEST_F(ChannelBridgeTest, PluginThatNeverReadsLosesTheReplyAndIsRestarted) {
    answer = std::string(4 << 20, 'a');  // more than a pipe holds
    test::LogCapture logs;
    start("out {\"text\":\"hi\",\"channel_type\":\"im\"}\nhold\n", {{"FAKE_CHANNEL_NO_READ", "1"}});
    ASSERT_TRUE(test::eventually([&] { return launches().size() >= 2; }));
    const auto first = launches()[0].pid;
    EXPECT_TRUE(test::eventually([&] { return !alive(first); }));
    EXPECT_NE(logs.text().find("channel outbound: failed to write reply to plugin stdin"), std::string::npos);
}

TEST(PluginAuthFailure, MarkersAnyCaseAnd401AsAWord) {
    struct Case {
        const char* text;
        bool failure;
    };
    const Case cases[] = {
        {"Error: Token Expired", true},        {"HTTP 401 Unauthorized", true}, {"status=401", true},
        {"request took 1401 ms", false},       {"id 4011", false},              {"please LOGIN again", true},
        {"oauth2: cannot fetch token: x", true}, {"all good", false},           {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_auth_failure(c.text), c.failure) << c.text;
}

}  // namespace
}  // namespace orvo::agent
