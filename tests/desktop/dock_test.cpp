// The dock and shortcut resources: recent applications from a bookmark
// file of the test's own, running programs by command name, and launchers
// of a private applications folder.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// Each test gets its own data directory and environment. The members are built before the
// constructor body runs, so tool exists before the variables are set; the tests rely on the
// variables being read when an action runs. Destruction goes the other way: tool first, then home,
// then env.
struct DockFixture : ::testing::Test {
    DockFixture() {
        env.set("DISPLAY", ":99");  // a session that has one; these actions never open it
        // Cleared so that the session the tests are started from cannot decide which kind of
        // display is found.
        env.unset("WAYLAND_DISPLAY");
        env.unset("XDG_SESSION_TYPE");
        env.set("XDG_DATA_HOME", home.path().string());
        // Names a directory that is not created, so launchers installed on the machine stay out of
        // the exact list checks. An empty value would not do: the XDG rules then fall back to the
        // system directories.
        env.set("XDG_DATA_DIRS", (home.path() / "none").string());
    }
    ToolResult run(json input) { return dispatch_desktop(input, tool); }
    // Replaces the file if it is already there. The stream is a temporary that closes at the end
    // of its statement, so the text is on disk before the next action reads it.
    void write(const std::filesystem::path& rel, const std::string& text) {
        std::filesystem::create_directories((home.path() / rel).parent_path());
        std::ofstream(home.path() / rel) << text;
    }

    test::EnvGuard env;
    test::TempDir home;
    DesktopTool tool;
};

TEST_F(DockFixture, RecentApplicationsNewestFirst) {
    // Has to run before the first write, while the data directory holds no bookmark file.
    EXPECT_EQ(run({{"resource", "dock"}, {"action", "recent"}}).content,
              "os(resource: \"dock\", action: \"recent\") is not available on this platform: no recently used "
              "applications are recorded");
    write("recently-used.xbel", R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///tmp/a.txt" added="2026-01-01T10:00:00Z" modified="2026-01-01T10:00:00Z" visited="2026-01-01T10:00:00Z">
    <info><metadata owner="http://freedesktop.org">
      <bookmark:applications>
        <bookmark:application name="gedit" exec="'gedit %u'" modified="2026-01-01T10:00:00Z" count="1"/>
        <bookmark:application name="Text &amp; More" exec="'tm %u'" modified="2026-03-01T10:00:00Z" count="1"/>
      </bookmark:applications>
    </metadata></info>
  </bookmark>
  <bookmark href="file:///tmp/b.png" added="2026-02-01T10:00:00Z" modified="2026-02-01T10:00:00Z" visited="2026-02-01T10:00:00Z">
    <info><metadata owner="http://freedesktop.org">
      <bookmark:applications>
        <bookmark:application name="gimp" exec="'gimp %u'" modified="2026-02-01T10:00:00Z" count="2"/>
        <bookmark:application name="gedit" exec="'gedit %u'" modified="2026-04-01T10:00:00Z" count="1"/>
      </bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)");
    const auto r = run({{"resource", "dock"}, {"action", "recent"}});
    EXPECT_FALSE(r.is_error) << r.content;
    // An application counts once, at its latest use across the bookmarks: gedit has January and
    // April and so ranks by April, before March for "Text & More" and February for gimp. The use
    // count of 2 does not lift gimp, and the XML entity in the name is decoded.
    EXPECT_EQ(r.content, "gedit\nText & More\ngimp");
    // A damaged file reads as none.
    write("recently-used.xbel", "<xbel><bookmark");
    // The cut-off text has replaced the good file, so no names from the earlier read may survive.
    EXPECT_TRUE(run({{"resource", "dock"}, {"action", "recent"}}).is_error);
}

TEST_F(DockFixture, IsRunningByCommandName) {
    // The kernel shortens this name to 15 characters, so the test asks for the name as the kernel
    // reports it and not for the name of its binary. The program is certain to be running, since
    // it is the test itself.
    std::ifstream in("/proc/self/comm");
    std::string self;
    std::getline(in, self);
    EXPECT_EQ(run({{"resource", "dock"}, {"action", "is_running"}, {"app", self}}).content, self + " is running");
    EXPECT_EQ(run({{"resource", "dock"}, {"action", "is_running"}, {"app", "no-such-program"}}).content,
              "no-such-program is not running");
    EXPECT_EQ(run({{"resource", "dock"}, {"action", "is_running"}}).content,
              "Missing required parameter 'app' for is_running action.\nExample: os(resource: \"dock\", action: "
              "\"is_running\", app: \"Safari\")");
    // Action names are matched with their case: "Badges" is refused although "badges" is offered,
    // and the message repeats the input unchanged.
    EXPECT_EQ(run({{"resource", "dock"}, {"action", "Badges"}}).content,
              "Unknown dock action 'Badges'. Use: badges, recent, is_running");
}

TEST_F(DockFixture, ShortcutsAreLaunchers) {
    const auto ran = home.path() / "ran.txt";
    write("applications/orvo-note.desktop",
          "[Desktop Entry]\nType=Application\nName=Orvo Note\nExec=touch " + ran.string() + "\n");
    // NoDisplay=true keeps this launcher out of the list checked next, which must hold the other
    // name alone.
    write("applications/hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nExec=true\nNoDisplay=true\n");
    EXPECT_EQ(run({{"resource", "shortcut"}, {"action", "list"}}).content, "Orvo Note");
    // The quotes inside the name come back as they were given, without escaping.
    EXPECT_EQ(run({{"resource", "shortcut"}, {"action", "run"}, {"name", "No \"such\" one"}}).content,
              "Shortcut 'No \"such\" one' not found");
    EXPECT_EQ(run({{"resource", "shortcut"}, {"action", "run"}}).content,
              "Missing required parameter 'name' for run action.\nExample: os(resource: \"shortcut\", action: \"run\", "
              "name: \"My Shortcut\")");
    EXPECT_EQ(run({{"resource", "shortcut"}, {"action", "x"}}).content, "Unknown shortcut action 'x'. Use: list, run");
    EXPECT_EQ(run({{"resource", "shortcut"}, {"action", "run"}, {"name", "Orvo Note"}}).content, "OK");
    // The answer "OK" does not mean that the launched touch has finished, so the file it creates
    // is polled for, up to 20 seconds.
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(ran); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace orvo::tools::desktop
