// A plugin's process starts only after the copies of its executable that
// the program does not hold are ended (a leftover of an earlier run), and
// only for an executable inside the plugin folders: a program elsewhere is
// never ended.
#include "agent/agent_worker/plugin_spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "support/eventually.h"
#include "support/quiet_child.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;

// A copy of the fake plugin at `exe` that holds until it is ended, not
// known to the child guard. It is started with posix_spawn (this process
// has threads by the second case, and a forked copy that allocates before
// its exec can hang on a lock another thread held) and with its output on
// /dev/null, so that one left behind never holds the test's output open.
pid_t start_stray(const fs::path& exe, const fs::path& script) {
    test::ExecEnvironment env({{"FAKE_CHANNEL_SCRIPT", script.string()}, {"FAKE_CHANNEL_NO_READ", "1"}});
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Ends the stray whatever the case's outcome, so a failed expectation
// leaves nothing running.
struct StrayGuard {
    pid_t pid;
    ~StrayGuard() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
};

bool ended(pid_t& pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
}

TEST(PluginSpawnTest, LeftoverCopiesEndOnlyForExecutablesInsideThePluginFolders) {
    test::TempDir tmp;
    auto store = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    tmp.write("script", "hold\n");
    struct Case {
        fs::path exe;
        bool reaped;
    };
    for (const Case& c : {Case{tmp / "user" / "chat" / "chat", true}, Case{tmp / "elsewhere" / "chat", false}}) {
        SCOPED_TRACE(c.exe.string());
        fs::create_directories(c.exe.parent_path());
        fs::copy_file(ORVO_FAKE_CHANNEL_PLUGIN, c.exe);
        fs::permissions(c.exe, fs::perms::owner_all);
        EXPECT_EQ(inside_plugin_folders(*store, c.exe), c.reaped);
        pid_t stray = start_stray(c.exe, tmp / "script");
        ASSERT_GT(stray, 0);
        StrayGuard guard{stray};
        // The copy runs under its own name before the start is asked for.
        ASSERT_TRUE(test::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(stray) + "/exe") == c.exe; }));
        auto runner = qapp::plugin_runner_new("chat", c.exe, store);
        runner = qapp::add_runner_env(std::move(runner), "FAKE_CHANNEL_SCRIPT", (tmp / "script").string());
        auto process = spawn_plugin_child(runner, {"serve"});
        ASSERT_TRUE(process) << process.error().message();
        if (c.reaped) {
            EXPECT_TRUE(test::eventually([&] { return ended(guard.pid); }));
        } else {
            EXPECT_FALSE(ended(guard.pid));
        }
    }
}

TEST(PluginSpawnTest, PathsOutsideTheFoldersAreNotInside) {
    test::TempDir tmp;
    qapp::PluginStore store(tmp / "user", tmp / "installed", tmp / "data");
    fs::create_directories(tmp / "user");
    EXPECT_TRUE(inside_plugin_folders(store, tmp / "user" / "x" / "x"));
    EXPECT_TRUE(inside_plugin_folders(store, tmp / "installed" / "x" / "1.0.0" / "x"));
    EXPECT_FALSE(inside_plugin_folders(store, tmp / "user" / ".." / "data" / "x"));
    EXPECT_FALSE(inside_plugin_folders(store, tmp / "user"));
    EXPECT_FALSE(inside_plugin_folders(store, "/usr/bin/env"));
    EXPECT_FALSE(inside_plugin_folders(store, ""));
}

}  // namespace
}  // namespace orvo::agent
