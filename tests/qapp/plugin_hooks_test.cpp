/*
 * Checks how the hooks listed in a plugin's manifest become registry entries and run as child
 * processes. The fixture writes shell-script plugins into a temporary user folder, registers them
 * through the store, and the tests then dispatch by hook name. Scripts leave files in their
 * working folder under data/appdata/plugins, which the tests read back to see what the process was
 * given or how often it ran. A plugin has to be on disk before it is registered. Some tests skip
 * the registry and run a handler directly, and the first one only parses answer texts.
 */
#include "qapp/plugins/plugin_hooks.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "qapp/hooks/hook_dispatch.h"
#include "qapp/hooks/hook_filter_answer.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HookFilterAnswer, ReadsHandledAndPayload) {
    // An object with a "payload" member yields that member as JSON text, so a string keeps its
    // quotes and object keys come out sorted; without the member the whole output is the payload.
    // Only a boolean true sets handled, not "true" or 1. Whitespace after the object is accepted,
    // but other trailing text makes the output count as plain text, handed on unchanged.
    struct Case {
        std::string output;
        std::string payload;
        bool handled;
    } cases[] = {
        {R"({"handled":true,"payload":{"b":1,"a":2}})", R"({"a":2,"b":1})", true},
        {R"({"payload":"x"} )" "\r\n\t", R"("x")", false},
        {R"({"handled":"true"})", R"({"handled":"true"})", false},
        {R"({"handled":1,"payload":null})", "null", false},
        {R"({"handled":true})", R"({"handled":true})", true},
        {"plain text", "plain text", false},
        {"[1,2]", "[1,2]", false},
        {R"({"payload":1} x)", R"({"payload":1} x)", false},
        {"", "", false},
        {std::string(200, '[') + std::string(200, ']'), std::string(200, '[') + std::string(200, ']'), false},
    };
    for (const auto& c : cases) {
        auto got = read_filter_answer(c.output);
        EXPECT_EQ(got.payload, c.payload) << c.output;
        EXPECT_EQ(got.handled, c.handled) << c.output;
    }
}

// Plugins in a user folder whose hooks are shell scripts.
class PluginHooksTest : public ::testing::Test {
protected:
    // `hooks` is the JSON list of the manifest's hook definitions.
    fs::path add_plugin(const std::string& slug, const std::string& hooks, const std::string& script) {
        // The manifest helper splices its extra text in after the last member, hence the leading
        // comma. It also names the binary after the slug, so the script must be written under that
        // name.
        tmp.write("user/" + slug + "/plugin.json",
                  test_plugins::manifest(slug, "1.0.0", R"(,"capabilities":{"hooks":)" + hooks + "}"));
        return test_plugins::write_exe(tmp, "user/" + slug + "/" + slug, "#!/bin/sh\n" + script);
    }
    // Returns how many hooks were registered, which can be fewer than the manifest lists.
    std::size_t register_plugin(const std::string& slug) {
        auto m = find_plugin(*store, slug);
        EXPECT_TRUE(m);
        return register_plugin_hooks(*m, slug, *find_plugin_version(*store, slug, "*"), *registry, store);
    }

    // Declared first because the store's paths are built from it, and so that the folder outlives
    // the store and the registry.
    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    HookRegistryHandle registry = std::make_shared<HookRegistry>();
};

TEST_F(PluginHooksTest, AFilterGetsItsWordsAndPayloadAndItsAnswerBecomesThePayload) {
    // The bar after each argument shows where words end: the quoted 'a b' arrives as one word.
    add_plugin("rewriter", R"([{"hook":"message.pre_send","hookType":"filter","command":"pre-send --mode 'a b'"}])",
               "printf '%s|' \"$@\" > args\npwd > cwd\ncat > stdin\n"
               "echo '{\"handled\":false,\"payload\":{\"system_prompt\":\"rewritten\",\"message_count\":1}}'\n");
    ASSERT_EQ(register_plugin("rewriter"), 1u);
    auto out = dispatch_filter(registry, "message.pre_send", R"({"system_prompt":"orig","message_count":1})");
    // The script prints system_prompt first; the keys are sorted because the answer is parsed and
    // written out again.
    EXPECT_EQ(out.payload, R"({"message_count":1,"system_prompt":"rewritten"})");
    EXPECT_FALSE(out.handled);
    const fs::path data = tmp / "data" / "appdata" / "plugins" / "rewriter";
    EXPECT_EQ(test::read_file(data / "args"), "pre-send|--mode|a b|");
    EXPECT_EQ(test::read_file(data / "cwd"), data.string() + "\n");
    EXPECT_EQ(test::read_file(data / "stdin"), R"({"system_prompt":"orig","message_count":1})");
}

TEST_F(PluginHooksTest, ThreeFailuresInARowDisableTheHook) {
    test::LogCapture logs;
    add_plugin("broken", R"([{"hook":"message.post_receive","hookType":"filter","command":"post"}])",
               "echo run >> runs\necho boom >&2\nexit 1\n");
    ASSERT_EQ(register_plugin("broken"), 1u);
    // A failing filter leaves the payload as it was. The fourth dispatch finds the hook disabled
    // and starts no process, so "runs" holds three lines.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dispatch_filter(registry, "message.post_receive", "{}").payload, "{}");
    const std::string text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "hook filter error"), 3u) << text;
    EXPECT_EQ(test::LogCapture::count(text, "plugin 'broken' hook exited exit status: 1: boom"), 3u) << text;
    EXPECT_EQ(test::LogCapture::count(text, "hook disabled after 3 consecutive failures (recovery in 5m)"), 1u);
    EXPECT_EQ(test::read_file(tmp / "data/appdata/plugins/broken/runs"), "run\nrun\nrun\n");
}

TEST_F(PluginHooksTest, AnActionPastTheDispatchTimeOutIsKilled) {
    test::LogCapture logs;
    // The hook's own 10 s limit is longer than the 500 ms dispatch limit, so the latter ends it.
    // With exec, sleep keeps the shell's pid, so the file names the very process that must die.
    add_plugin("sleeper", R"([{"hook":"agent.turn","command":"turn","timeoutMs":10000}])",
               "echo $$ > pid\nexec sleep 5\n");
    ASSERT_EQ(register_plugin("sleeper"), 1u);
    dispatch_action(registry, "agent.turn", "{}");
    EXPECT_NE(logs.text().find("hook action timed out (500ms)"), std::string::npos);
    const fs::path pid_file = tmp / "data/appdata/plugins/sleeper/pid";
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(pid_file).empty(); }));
    const pid_t pid = std::stoi(test::read_file(pid_file));
    // Waiting 1 s, well short of the 5 s sleep, keeps a process that merely ran to its end from
    // passing.
    EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }, 1s));
    EXPECT_NE(logs.text().find("hook time-out exceeds the dispatch time-out"), std::string::npos);
}

TEST_F(PluginHooksTest, ARunningHookProcessIsHeldByTheChildGuard) {
    const fs::path exe = add_plugin("holder", R"([{"hook":"agent.turn","command":"turn"}])",
                                    std::string(test_plugins::kHeldScript) + "echo done\n");
    // The limits are long so that neither cuts the script off while it waits to be released.
    PluginHookHandler handler("holder", exe, "turn", 60s, 60s, store);
    test_plugins::expect_guarded_while_running(tmp / "data/appdata/plugins/holder", [&] {
        auto out = handler.run("{}");
        EXPECT_EQ(out.value_or(out.error().text), "done\n");
    });
}

TEST_F(PluginHooksTest, HooksRunInPriorityOrderEachGivenTheLastAnswer) {
    // Registered first but run second: priority 5 goes ahead of the default, so "in" becomes
    // "in+early" and then "in+early+late".
    add_plugin("late", R"([{"hook":"message.pre_send","hookType":"filter","command":"x"}])",
               "sed 's/$/+late/'\n");
    add_plugin("early", R"([{"hook":"message.pre_send","hookType":"filter","priority":5,"command":"x"}])",
               "sed 's/$/+early/'\n");
    ASSERT_EQ(register_plugin("late"), 1u);
    ASSERT_EQ(register_plugin("early"), 1u);
    EXPECT_EQ(dispatch_filter(registry, "message.pre_send", "in").payload, "in+early+late");
    registry->unregister_app("early");
    EXPECT_EQ(dispatch_filter(registry, "message.pre_send", "in").payload, "in+late");
    registry->unregister_app("late");
    EXPECT_FALSE(registry->has_enabled_hooks("message.pre_send"));
}

TEST_F(PluginHooksTest, RegisteringAgainReplacesThePluginsHooks) {
    test::LogCapture logs;
    add_plugin("multi",
               R"([{"hook":"message.unknown","command":"a"},{"hook":"agent.turn","command":"b"},)"
               R"({"hook":"tool.pre_execute","hookType":"Filter","command":"c"}])",
               "exit 0\n");
    // Of the three hooks the unknown one is skipped, leaving two. The second call logs the same
    // again, giving 2 skips and 4 registrations, yet each hook point still has one entry.
    EXPECT_EQ(register_plugin("multi"), 2u);
    EXPECT_EQ(register_plugin("multi"), 2u);
    EXPECT_EQ(registry->entries("agent.turn").size(), 1u);
    ASSERT_EQ(registry->entries("tool.pre_execute").size(), 1u);
    // "Filter" with a capital does not match "filter", so the hook falls back to an action.
    EXPECT_EQ(registry->entries("tool.pre_execute")[0].kind, HookKind::Action);
    const std::string text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "skipping unknown hook"), 2u);
    EXPECT_EQ(test::LogCapture::count(text, "registered plugin hook"), 4u);
    EXPECT_NE(text.find("registered as an action"), std::string::npos);
}

TEST_F(PluginHooksTest, ErrorTextsNameThePlugin) {
    add_plugin("sig", "[]", "kill -9 $$\n");
    PluginHookHandler killed("sig", tmp / "user/sig/sig", "", 2s, 2s, store);
    // The text after the last colon is the process's error output, empty here.
    EXPECT_EQ(killed.run("{}").error().text, "plugin 'sig' hook exited signal: 9 (SIGKILL): ");
    PluginHookHandler missing("sig", tmp / "user/sig/none", "", 2s, 2s, store);
    // Only the start is compared, since the reason that follows comes from the failed spawn.
    EXPECT_TRUE(missing.run("{}").error().text.starts_with("plugin 'sig' hook spawn failed: "));
    add_plugin("slow", "[]", "exec sleep 5\n");
    // The 100 ms limit runs out long before the 5 s sleep ends.
    PluginHookHandler slow("slow", tmp / "user/slow/slow", "", 100ms, 2s, store);
    EXPECT_EQ(slow.run("{}").error().text, "plugin 'slow' hook timed out");
}

}  // namespace
}  // namespace orvo::qapp
