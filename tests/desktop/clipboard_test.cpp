// The clipboard through xclip on Xvfb, notifications to a fake
// notification server on a private bus, and their input errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "core/process.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// A tool that cannot open a desktop. The tests using it expect other messages than "no display",
// which shows that those answers come about without a desktop backend. It keeps no state of a
// test, so one instance serves them all.
DesktopTool& tool_without_display() {
    static DesktopTool tool([]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
        return std::unexpected(std::string("no display"));
    });
    return tool;
}

TEST(ClipboardTexts, BadInput) {
    test::EnvGuard env;
    // With DISPLAY set and the Wayland variables gone, the tool takes this for an X11 session. No
    // server has to run at :99, because the calls end before one is needed.
    env.set("DISPLAY", ":99");
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    // Action names are case-sensitive, so "Read" is unknown. A text that is a number or empty is
    // answered like a missing one, and send and alert each show their own example.
    const std::pair<json, std::string> cases[] = {
        {{{"resource", "clipboard"}, {"action", "Read"}}, "Unknown clipboard action 'Read'. Use: read, write, clear"},
        {{{"resource", "clipboard"}, {"action", "write"}, {"text", 5}},
         "Missing required parameter 'text' for write action.\nExample: os(resource: \"clipboard\", action: \"write\", "
         "text: \"hello\")"},
        {{{"resource", "clipboard"}, {"action", "write"}, {"text", ""}},
         "Missing required parameter 'text' for write action.\nExample: os(resource: \"clipboard\", action: \"write\", "
         "text: \"hello\")"},
        {{{"resource", "notification"}, {"action", "push"}}, "Unknown notification action 'push'. Use: send, alert"},
        {{{"resource", "notification"}, {"action", "alert"}, {"title", "Warning"}},
         "Missing required parameter 'message' for alert action.\nExample: os(resource: \"notification\", action: "
         "\"alert\", title: \"Warning\", message: \"Something happened\")"},
        {{{"resource", "notification"}, {"action", "send"}},
         "Missing required parameter 'message' for send action.\nExample: os(resource: \"notification\", action: "
         "\"send\", title: \"Done\", message: \"Task complete\")"},
    };
    for (const auto& [input, text] : cases) {
        const auto r = dispatch_desktop(input, tool_without_display());
        EXPECT_TRUE(r.is_error) << input.dump();
        EXPECT_EQ(r.content, text) << input.dump();
    }
}

TEST(ClipboardTexts, MissingProgramsAreNamed) {
    test::EnvGuard env;
    env.set("DISPLAY", ":99");
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    test::TempDir empty;
    // PATH holds only an empty directory, so neither xclip nor zenity can be found, whatever the
    // machine has installed.
    env.set("PATH", empty.path().string());
    EXPECT_EQ(dispatch_desktop({{"resource", "clipboard"}, {"action", "read"}}, tool_without_display()).content,
              "Failed to read clipboard: xclip is not installed");
    EXPECT_EQ(dispatch_desktop({{"resource", "clipboard"}, {"action", "write"}, {"text", "x"}}, tool_without_display()).content,
              "Failed to write clipboard: xclip is not installed");
    EXPECT_EQ(dispatch_desktop({{"resource", "notification"}, {"action", "alert"}, {"message", "m"}}, tool_without_display())
                  .content,
              "os(resource: \"notification\", action: \"alert\") is not available on this platform: zenity is not "
              "installed");
}

// Runs the real xclip against a display of the test's own, so the clipboard of the user's session
// is not touched and each test starts with an empty one.
class ClipboardOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test::VirtualDisplay::missing()) GTEST_SKIP() << *why;
        if (!core::find_executable_on_path("xclip")) GTEST_SKIP() << "needs xclip";
        // Cleared before the tool is used, as a Wayland session around the test would otherwise
        // lead it away from xclip.
        env_.unset("WAYLAND_DISPLAY");
        env_.unset("XDG_SESSION_TYPE");
        display_.emplace();
        ASSERT_TRUE(display_->ready());
    }
    ToolResult run(json input) { return dispatch_desktop(input, tool_); }
    // Reads the clipboard with a separate xclip process instead of the tool, so that a mistake
    // made alike in the tool's write and read cannot cancel out. If xclip does not run the result
    // is empty, which fails the comparison, as the texts written are not empty.
    static std::string xclip_out() {
        core::ProcessOptions opts;
        opts.program = "xclip";
        opts.args = {"-selection", "clipboard", "-o"};
        opts.env = core::allowlisted_environment(std::vector<std::string_view>{"PATH", "DISPLAY"});
        opts.timeout = std::chrono::seconds(20);
        auto r = core::run_process(opts);
        return r ? r->stdout_text : "";
    }

    test::EnvGuard env_;
    std::optional<test::VirtualDisplay> display_;
    DesktopTool tool_;
};

TEST_F(ClipboardOnX11, WriteReadAndClear) {
    EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "read"}}).content, "(clipboard is empty)");
    // Each text could be damaged in its own way: quotes and a backslash by escaping, "-o --help"
    // by being read as options, blanks by trimming or by counting as empty, and the last by a
    // wrong encoding.
    const std::string texts[] = {"a\"b\\c", "-o --help", "\n  ", "ünïcode ✓"};
    for (const auto& text : texts) {
        const auto w = run({{"resource", "clipboard"}, {"action", "write"}, {"text", text}});
        EXPECT_FALSE(w.is_error) << w.content;
        EXPECT_EQ(w.content, "Clipboard updated");
        EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "read"}}).content, text);
        EXPECT_EQ(xclip_out(), text);
    }
    EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "clear"}}).content, "OK");
    EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "read"}}).content, "(clipboard is empty)");
}

// xclip's copy that owns the selection takes it after the xclip that was
// started has ended; here it starts a second late, as on a busy machine.
// The write is reported once the clipboard holds the text, and a read
// right after it gets that text, never the one before.
TEST_F(ClipboardOnX11, AWriteIsDoneOnceTheClipboardHoldsTheText) {
    // Looked up before PATH is changed; afterwards the name would lead to the script below, which
    // would then call itself.
    const auto real = core::find_executable_on_path("xclip");
    ASSERT_TRUE(real);
    test::TempDir dir;
    // Stands in for xclip. For a call with -in it saves the input first, since the caller's pipe
    // is gone by the time the real xclip starts, and then ends at once. The delayed copy has its
    // output sent to /dev/null so that it does not hold the caller's pipes open. The spaces around
    // $* let -in match as a whole word at either end. Other calls go straight to the real program.
    dir.write("bin/xclip", "#!/bin/sh\n"
                           "case \" $* \" in *\" -in \"*)\n"
                           "  cat > \"" + (dir.path() / "pending").string() + "\"\n"
                           "  (sleep 1; exec " + real->string() + " \"$@\" < \"" + (dir.path() / "pending").string() +
                               "\") > /dev/null 2>&1 &\n"
                           "  exit 0;;\n"
                           "esac\n"
                           "exec " + real->string() + " \"$@\"\n");
    // A file written by the test is not executable by itself, and the script must be to be found
    // and run as a program.
    std::filesystem::permissions(dir.path() / "bin/xclip", std::filesystem::perms::owner_all);
    // The script's directory comes first, and the old PATH stays behind it because the script
    // itself needs cat and sleep.
    env_.set("PATH", (dir.path() / "bin").string() + ":" + core::env::get_or("PATH", "/usr/bin:/bin"));
    // The second round is the telling one: while "second" is still waiting the clipboard holds
    // "first", so a write reported too early would be caught by the read after it.
    for (const std::string text : {"first", "second"}) {
        const auto w = run({{"resource", "clipboard"}, {"action", "write"}, {"text", text}});
        EXPECT_EQ(w.content, "Clipboard updated");
        EXPECT_EQ(xclip_out(), text);
    }
    // Clearing must wait in the same way, or the read below could still find "second".
    EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "clear"}}).content, "OK");
    EXPECT_EQ(run({{"resource", "clipboard"}, {"action", "read"}}).content, "(clipboard is empty)");
}

TEST(Notifications, ReachTheServerAsOrvo) {
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    if (!test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
    test::EnvGuard env;
    env.unset("DISPLAY");  // notifications need no display
    test::TempDir dir;
    const auto record = dir.path() / "notes.jsonl";
    test::PrivateBus bus;
    // The fake must own the notification name before the first send; it writes each notification
    // as a line of JSON to the record file.
    ASSERT_TRUE(bus.start_fake("notifications", {record.string()}, "org.freedesktop.Notifications"));
    DesktopTool tool;
    // No title is given here, so the summary falls back to "Orvo". In the next call the title is
    // present but empty, and it stays empty.
    EXPECT_EQ(dispatch_desktop({{"resource", "notification"}, {"action", "send"}, {"message", "Task \"complete\""}}, tool).content,
              "OK");
    // The message starts with a dash and must arrive as text, not be taken for an option.
    EXPECT_EQ(dispatch_desktop({{"resource", "notification"}, {"action", "send"}, {"title", ""}, {"message", "-m x"}}, tool).content,
              "OK");
    std::vector<json> seen;
    ASSERT_TRUE(test::eventually([&] {
        std::ifstream in(record);
        // The file is read from its start on each try, so the list is emptied first; otherwise
        // lines from earlier tries would be counted twice.
        seen.clear();
        for (std::string line; std::getline(in, line);) seen.push_back(json::parse(line));
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen[0], (json{{"app", "Orvo"}, {"icon", ""}, {"summary", "Orvo"}, {"body", "Task \"complete\""}}));
    EXPECT_EQ(seen[1]["summary"], "");
    EXPECT_EQ(seen[1]["body"], "-m x");
}

TEST(Notifications, NoServerIsADesktopError) {
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    test::EnvGuard env;
    // The bus runs but nothing on it offers notifications, so the send itself has to fail.
    test::PrivateBus bus;
    DesktopTool tool;
    const auto r = dispatch_desktop({{"resource", "notification"}, {"action", "send"}, {"message", "hi"}}, tool);
    EXPECT_TRUE(r.is_error);
    // Only the prefix is compared, as the rest of the message describes the failure and its
    // wording is not fixed here.
    EXPECT_TRUE(r.content.starts_with("Desktop error: ")) << r.content;
}

}  // namespace
}  // namespace orvo::tools::desktop
