// A plugin's long-running process: the runner's command with three pipes,
// held by the child guard while the caller keeps it, ended by the
// shutdown's kill; a program that cannot start registers nothing.
#include "qapp/plugins/plugin_process.h"

#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Searches the list of pids as it was at the moment of the call, so ask again after each change.
bool registered(pid_t pid) {
    const auto ids = registered_plugin_children();
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// Reads `fd` until `text` has arrived (or the stream ends).
std::string read_until(int fd, std::string_view text) {
    // Output arrives in pieces of any size, so it is collected until the text is complete. What
    // was read is returned even when the text never came, which lets a failed check print it. It
    // may also hold output beyond the text.
    std::string got;
    test::eventually([&] {
        if (got.find(text) != std::string::npos) return true;
        return core::read_some(fd, got, 100ms) == 0;
    });
    return got;
}

class PluginProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "installed");
        tmp.write("user/lines/plugin.json", test_plugins::manifest("lines", "1.0.0"));
        // Says its arguments and working folder, answers one line of input,
        // writes to standard error, then stays until it is ended.
        test_plugins::write_exe(tmp, "user/lines/lines",
                                "#!/bin/sh\nprintf 'args:'; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
                                "echo \"cwd:$(pwd)\"\nread line\necho \"got:$line\"\necho oops >&2\n"
                                "while :; do sleep 0.05; done\n");
    }
    // Takes the executable from the caller, so the failure test can use the same plugin and store
    // with programs that cannot start.
    PluginRunner runner(fs::path exe) { return plugin_runner_new("lines", std::move(exe), store); }

    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(PluginProcessTest, ThreePipesAndTheGuardHoldsItUntilTheShutdownKillsIt) {
    // Compared with the list at the end, so the test does not depend on the list being empty at
    // the start.
    const auto before = registered_plugin_children();
    auto started = spawn_plugin_process(runner(tmp / "user" / "lines" / "lines"), {"watch", "a b"});
    ASSERT_TRUE(started) << started.error().message();
    // Held in an optional so that the test can destroy it at a chosen point with reset().
    std::optional<PluginProcess> p(std::move(*started));
    // Copied now because the pid is still needed after the process object is gone.
    const pid_t pid = p->child.pid();
    EXPECT_TRUE(registered(pid));

    auto in = p->child.take_stdin();
    auto out = p->child.take_stdout();
    auto err = p->child.take_stderr();
    ASSERT_TRUE(in && out && err);
    // The read may stop right after "cwd:", before the path has arrived. The folder is therefore
    // checked later, on both pieces joined.
    const std::string greeting = read_until(out.get(), "cwd:");
    // The brackets show that "a b" arrived as one argument and was not split at the space.
    EXPECT_NE(greeting.find("args:[watch][a b]"), std::string::npos) << greeting;
    // The script waits in its read until the newline comes, so "got:" cannot appear before this.
    ASSERT_TRUE(core::write_all_and_close(std::move(in), "ping\n"));
    const std::string rest = read_until(out.get(), "got:ping");
    EXPECT_NE((greeting + rest).find("cwd:" + plugin_data_dir(*store, "lines").string()), std::string::npos)
        << greeting + rest;
    EXPECT_NE(rest.find("got:ping"), std::string::npos) << rest;
    EXPECT_NE(read_until(err.get(), "oops").find("oops"), std::string::npos);

    kill_plugin_children_at_shutdown("SIGTERM");
    auto status = p->child.wait(10s);
    // Two things are checked: that the wait itself worked, and that the child ended within the ten
    // seconds.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->term_signal, SIGTERM);
    p.reset();
    EXPECT_FALSE(registered(pid));
    EXPECT_EQ(registered_plugin_children(), before);
}

TEST_F(PluginProcessTest, DroppingItEndsTheChildAndItsRegistration) {
    auto started = spawn_plugin_process(runner(tmp / "user" / "lines" / "lines"), {});
    ASSERT_TRUE(started) << started.error().message();
    std::optional<PluginProcess> p(std::move(*started));
    const pid_t pid = p->child.pid();
    EXPECT_TRUE(registered(pid));
    // No kill is called here; destroying the owner alone has to end the endless loop of the
    // script.
    p.reset();
    EXPECT_FALSE(registered(pid));
    // Signal 0 sends nothing and only asks whether the pid exists. A child that had ended but was
    // not yet waited for would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the child outlived its owner";
}

TEST_F(PluginProcessTest, AProgramThatCannotStartIsAnErrorAndNothingIsRegistered) {
    const auto before = registered_plugin_children();
    tmp.write("user/lines/plain-file", "not a program");
    struct Case {
        const char* what;
        fs::path exe;
        std::errc error;
    };
    // A bare "sh" is not looked up in PATH. If it were, the arguments below would make it start
    // and succeed, and the row would fail.
    const Case cases[] = {
        {"missing", tmp / "user" / "lines" / "gone", std::errc::no_such_file_or_directory},
        {"not executable", tmp / "user" / "lines" / "plain-file", std::errc::permission_denied},
        {"relative path", "sh", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = spawn_plugin_process(runner(c.exe), {"-c", "true"});
        ASSERT_FALSE(p);
        EXPECT_TRUE(p.error() == c.error) << p.error().message();
        // Checked after every row, so a failed start that left an entry behind is traced to its
        // own case.
        EXPECT_EQ(registered_plugin_children(), before);
    }
}

}  // namespace
}  // namespace orvo::qapp
