// A plugin's process starts only after the copies of its executable that
// the program does not hold are ended (a leftover of an earlier run), and
// only for an executable inside the plugin folders: a program elsewhere is
// never ended.
#include "agent/agent_worker/plugin_spawn.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qapp/plugin_runner.h"
#include "qapp/plugin_store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;

// A copy of the fake plugin at `exe` that holds until it is ended, not
// known to the child guard.
pid_t start_stray(const fs::path& exe, const fs::path& script) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("FAKE_CHANNEL_SCRIPT", script.c_str(), 1);
        ::setenv("FAKE_CHANNEL_NO_READ", "1", 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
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
        const pid_t stray = start_stray(c.exe, tmp / "script");
        ASSERT_GT(stray, 0);
        // The copy runs under its own name before the start is asked for.
        ASSERT_TRUE(test::eventually([&] { return fs::read_symlink("/proc/" + std::to_string(stray) + "/exe") == c.exe; }));
        auto runner = qapp::plugin_runner_new("chat", c.exe, store);
        runner = qapp::add_runner_env(std::move(runner), "FAKE_CHANNEL_SCRIPT", (tmp / "script").string());
        auto process = spawn_plugin_child(runner, {"serve"});
        ASSERT_TRUE(process) << process.error().message();
        if (c.reaped) {
            EXPECT_TRUE(test::eventually([&] { return ended(stray); }));
        } else {
            EXPECT_FALSE(ended(stray));
            ::kill(stray, SIGKILL);
            ::waitpid(stray, nullptr, 0);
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
