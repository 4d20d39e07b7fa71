// The real program and the processes of its plugins: what an earlier run
// left under the plugin folders dies before the database opens, and every
// termination signal ends the program with code 0, leaving no child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/detached_process.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using namespace std::chrono_literals;
using orvo::test::TempDir;

// The two processes have the same program content, argument and environment and differ only in
// where their executable lies. That location alone therefore has to decide which one is killed.
TEST(PluginGuardProgram, OrphansUnderThePluginFoldersDieBeforeTheDatabaseOpens) {
    TempDir scratch;
    const auto home = scratch.path() / "home";
    const auto plugin = orvo::test::copy_of_sleep(home / "user" / "plugins" / "sleepy" / "sleep");
    const auto elsewhere = orvo::test::copy_of_sleep(scratch.path() / "elsewhere" / "sleep");
    // As a plugin of an earlier run had it (adopted by a desktop's subreaper
    // rather than PID 1, it is still known by its data folder).
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "ORVO_DATA_DIR=" + (home / "appdata" / "plugins" / "sleepy").string()};
    orvo::test::DetachedProcess orphan(plugin, {"61"}, env), bystander(elsewhere, {"61"}, env);
    // Both have to be running before the server starts, or its clean-up at start could look for
    // them too early and the test would prove nothing.
    ASSERT_TRUE(orphan.wait_running());
    ASSERT_TRUE(bystander.wait_running());

    // A first start: its database does not exist yet.
    ServerProcess orvo(home, orvo::test::pick_free_port());
    ASSERT_TRUE(orvo.wait_ready()) << orvo.output();
    EXPECT_TRUE(orvo::test::eventually([&] { return !orphan.running(); }, 10s)) << orvo.output();
    EXPECT_TRUE(bystander.running());
    // The order of the log lines is the point: the kill and its summary come before the first
    // migration. That migration is logged only because the home is new. A count of 1 shows that
    // the bystander was not among those killed.
    EXPECT_TRUE(in_order(orvo.output(),
                         {"startup: killing orphan plugin process orphan_pid=" + std::to_string(orphan.pid()) +
                              " exe=\"" + plugin.string() + " 61\"",
                          "startup orphan cleanup complete orphans_killed=1", "applying migration version=1"}))
        << orvo.output();
    orvo.signal(SIGTERM);
    // The clean-up must leave a server that still shuts down normally.
    EXPECT_EQ(exit_code(orvo.wait_exit(30s)), 0) << orvo.output();
}

TEST(PluginGuardProgram, EachTerminationSignalEndsTheProgramWithZeroLeavingNoChild) {
    TempDir scratch;
    const auto home = scratch.path() / "home";
    // The three rounds share one home, so the first creates the database and the later ones open
    // it again. SIGINT is logged as Ctrl+C on receipt but under its signal name in the shutdown
    // line, hence the separate texts.
    for (auto [sig, name, received] : {std::tuple{SIGTERM, "SIGTERM", "received SIGTERM"},
                                       {SIGINT, "SIGINT", "received Ctrl+C"},
                                       {SIGHUP, "SIGHUP", "received SIGHUP"}}) {
        SCOPED_TRACE(name);
        ServerProcess orvo(home, orvo::test::pick_free_port());
        ASSERT_TRUE(orvo.wait_ready()) << orvo.output();
        // Collected before the signal, because once the program is gone its children have another
        // parent and can no longer be found through it.
        const auto children = orvo::test::descendants(orvo.pid());
        orvo.signal(sig);
        auto status = orvo.wait_exit(30s);
        // No status means the program was still running after 30 seconds; stopping here keeps that
        // apart from a wrong exit code.
        ASSERT_TRUE(status) << orvo.output();
        EXPECT_EQ(exit_code(status), 0) << orvo.output();
        EXPECT_TRUE(in_order(orvo.output(), {received,
                                             std::string("shutdown signal received, killing children signal=") +
                                                 name + " child_count=0",
                                             "server shut down cleanly"}))
            << orvo.output();
        // On Linux the cmdline of a process that has ended but has not been reaped reads as empty,
        // so such a child counts as gone too.
        for (pid_t child : children) {
            EXPECT_TRUE(orvo::test::eventually(
                [&] { return orvo::test::read_file("/proc/" + std::to_string(child) + "/cmdline").empty(); }, 10s))
                << "child " << child << " outlived the program";
        }
    }
}

TEST(PluginGuardProgram, HangUpEndsACommandStillRunning) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    // A background command returns its result while the sleep still runs, so the signal below
    // arrives with a live child.
    auto r = orvo::test::run_os_call(*app.ws, "m-bg", {{"action", "exec"}, {"background", true}, {"command", "sleep 61"}});
    ASSERT_EQ(r.value("is_error", true), false) << r.dump();
    const auto children = orvo::test::descendants(app.orvo.pid());
    // Without a child here, the loop at the end would check nothing and still pass.
    ASSERT_FALSE(children.empty());
    const pid_t pid = app.orvo.pid();
    ::kill(pid, SIGHUP);
    // Waits for the server thread to end before stop() is called, so the shutdown seen in the log
    // was set off by SIGHUP and not by stop().
    ASSERT_TRUE(orvo::test::eventually(
        [&] { return app.orvo.output().find("server thread exited") != std::string::npos; }, 30s))
        << app.orvo.output();
    auto status = app.orvo.stop(30s);
    EXPECT_EQ(exit_code(status), 0) << app.orvo.output();
    // The shell sessions are stopped first, and the general killing of children follows.
    EXPECT_TRUE(in_order(app.orvo.output(), {"received SIGHUP", "background shell sessions stopped",
                                             "shutdown signal received, killing children signal=SIGHUP"}))
        << app.orvo.output();
    for (pid_t child : children) {
        EXPECT_TRUE(orvo::test::eventually(
            [&] { return orvo::test::read_file("/proc/" + std::to_string(child) + "/cmdline").empty(); }, 10s))
            << "child " << child << " outlived the program";
    }
}

}  // namespace
}  // namespace orvo::server::test
