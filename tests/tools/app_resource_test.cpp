// The app resource: desktop entries found by name or id and launched, and
// the windows of the X11 session (on Xvfb with openbox) listed, raised,
// minimised and closed.
#include "tools/os/app_resource.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

// The request is checked before the session matters, so a wrong action or a missing app is
// reported even without a display. Action names are case-sensitive, which is why "LIST" is
// unknown, and an empty app counts as missing. Without X11, list is an error, while frontmost
// gives a plain answer.
TEST(Apps, RequestChecksAndNoX11Session) {
    test::EnvGuard env;
    env.unset("DISPLAY");
    auto r = run_app_action({{"action", "LIST"}});
    EXPECT_EQ(r.content, "Unknown action 'LIST'. Use: list, launch, quit, quit_all, activate, hide, info, frontmost");
    EXPECT_TRUE(r.is_error);
    r = run_app_action({{"action", "launch"}, {"app", ""}});
    EXPECT_EQ(r.content,
              "Missing required parameter 'app' for launch action.\nExample: app(action: \"launch\", app: "
              "\"Safari\")");
    r = run_app_action({{"action", "list"}});
    EXPECT_EQ(r.content,
              "os(resource: \"app\", action: \"list\") is not available on this platform: managing application "
              "windows needs an X11 session. Do not retry — tell the user.");
    EXPECT_TRUE(r.is_error);
    r = run_app_action({{"action", "frontmost"}});
    EXPECT_EQ(r.content, "No frontmost application (no active GUI session).");
    EXPECT_FALSE(r.is_error);
}

// GLib reads the XDG folders once per process: the applications folder is
// one for the whole process, so repeated runs find the entry too. It goes
// when the tests end (the test programs end without destroying statics).
class EntriesFolder : public ::testing::Environment {
public:
    void TearDown() override { dir.reset(); }
    std::optional<test::TempDir> dir;
};

// GoogleTest takes ownership of the environment and deletes it, so this pointer must not be
// deleted here. It is registered during static initialisation, before the tests start.
EntriesFolder* const kEntries = static_cast<EntriesFolder*>(::testing::AddGlobalTestEnvironment(new EntriesFolder));

// The folder is made on first use, so a run in which the X11 tests are skipped creates none.
const test::TempDir& entries() {
    if (!kEntries->dir) kEntries->dir.emplace();
    return *kEntries->dir;
}

class AppsOnX11 : public ::testing::Test {
protected:
    // The skip checks come first, so no display is started on a machine that cannot run the tests.
    // xmessage is needed because the desktop entry written below launches it.
    void SetUp() override {
        if (auto why = test::VirtualDisplay::missing()) GTEST_SKIP() << *why;
        if (std::system("command -v xmessage >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xmessage";
#if defined(__SANITIZE_ADDRESS__)
        // Under AddressSanitizer the launched app's window never reaches the
        // list within the test's limits; the plain build covers this.
        GTEST_SKIP() << "not run under AddressSanitizer";
#endif
        display_.emplace();
        ASSERT_TRUE(display_->ready());
        entries().write("data/applications/notes-demo.desktop",
                    "[Desktop Entry]\nType=Application\nName=Notes Demo\nComment=A demo\n"
                    "Exec=xmessage -name notesdemo -title \"Notes Demo\" hello\nStartupWMClass=notesdemo\n"
                    "Categories=Utility;\n");
        env_.set("XDG_DATA_HOME", (entries().path() / "data").string());
        // Nothing is written under "none", so the desktop entries installed on the machine do not
        // mix with the one made here.
        env_.set("XDG_DATA_DIRS", (entries().path() / "none").string());
    }
    // Windows open and close some time after the action returns, so this polls for up to 20
    // seconds. The whole list has to equal the text, so one stray window is enough to fail it.
    bool listed(const std::string& text) {
        return test::eventually([&] { return run_app_action({{"action", "list"}}).content == text; },
                                std::chrono::seconds(20));
    }
    test::EnvGuard env_;
    // Optional so that the display starts only after the skip checks. It is declared after env_
    // and is therefore destroyed before it.
    std::optional<test::VirtualDisplay> display_;
};

// The window is listed as "Xmessage", yet hide and quit take the entry's name, "Notes Demo", and
// activate takes "xmessage". The entry's StartupWMClass equals the -name passed to xmessage, which
// links the entry to its window.
TEST_F(AppsOnX11, LaunchListActivateHideQuit) {
    EXPECT_EQ(run_app_action({{"action", "info"}, {"app", "notes-demo"}}).content,
              "Name = Notes Demo\nId = notes-demo.desktop\nComment = A demo\nExec = xmessage -name notesdemo -title "
              "\"Notes Demo\" hello\nCategories = Utility;\nStartupWMClass = notesdemo");
    // The entry is found by name whatever the letter case; the info call above found it by its id
    // without the .desktop ending.
    auto r = run_app_action({{"action", "launch"}, {"app", "notes demo"}});
    ASSERT_EQ(r.content, "OK");
    ASSERT_TRUE(listed("Xmessage"));
    EXPECT_TRUE(test::eventually(
        [] { return run_app_action({{"action", "frontmost"}}).content == "Xmessage"; }, std::chrono::seconds(20)));
    EXPECT_EQ(run_app_action({{"action", "hide"}, {"app", "Notes Demo"}}).content, "OK");
    EXPECT_EQ(run_app_action({{"action", "activate"}, {"app", "xmessage"}}).content, "OK");
    r = run_app_action({{"action", "quit"}, {"app", "Other App"}});
    EXPECT_EQ(r.content, "No open window of Other App");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(run_app_action({{"action", "quit"}, {"app", "Notes Demo"}}).content, "OK");
    // Quit only asks the window to close, so the test waits for the empty list before launching
    // again; otherwise the next "Xmessage" could be the old window.
    EXPECT_TRUE(listed("No applications with open windows"));

    EXPECT_EQ(run_app_action({{"action", "launch"}, {"app", "Notes Demo"}}).content, "OK");
    ASSERT_TRUE(listed("Xmessage"));
    EXPECT_EQ(run_app_action({{"action", "quit_all"}}).content, "All visible applications have been asked to quit");
    EXPECT_TRUE(listed("No applications with open windows"));
    r = run_app_action({{"action", "launch"}, {"app", "No Such App"}});
    EXPECT_EQ(r.content, "Application not found: No Such App");
}

}  // namespace
}  // namespace orvo::tools::os
