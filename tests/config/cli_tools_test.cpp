#include "config/cli_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/env.h"
#include "core/process.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::config {
namespace {

std::filesystem::path tool(const test::TempDir& dir, const std::string& relative, const std::string& body,
                           mode_t mode = 0755) {
    auto p = dir.write(relative, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), mode);
    return p;
}

class CliProbe : public ::testing::Test {
protected:
    void use_path(const std::string& path) { env_.set("PATH", path); }
    test::TempDir dir_;
    test::EnvGuard env_;
};

TEST_F(CliProbe, MissingToolIsNotInstalled) {
    use_path((dir_ / "empty").string());
    EXPECT_EQ(probe_cli_tool("claude"), CliToolStatus{});
    env_.unset("PATH");
    EXPECT_EQ(probe_cli_tool("claude"), CliToolStatus{});
}

TEST_F(CliProbe, VersionIsTrimmedOutput) {
    tool(dir_, "bin/claude", "echo '  2.1.0 (Claude Code)'\necho ignored >&2\n");
    use_path((dir_ / "bin").string());
    EXPECT_EQ(probe_cli_tool("claude"), (CliToolStatus{"2.1.0 (Claude Code)", true, true}));
}

TEST_F(CliProbe, InvalidUtf8IsReplaced) {
    tool(dir_, "bin/codex", "printf 'v\\377\\n'\n");
    use_path((dir_ / "bin").string());
    EXPECT_EQ(probe_cli_tool("codex").version, "v\xEF\xBF\xBD");
}

TEST_F(CliProbe, FailingToolIsInstalledWithoutVersion) {
    tool(dir_, "bin/codex", "echo 9.9.9\nexit 1\n");
    use_path((dir_ / "bin").string());
    EXPECT_EQ(probe_cli_tool("codex"), (CliToolStatus{"", true, false}));
}

TEST_F(CliProbe, HangingToolIsKilledAtTheLimit) {
    tool(dir_, "bin/gemini", "echo 1.0\nexec sleep 60\n");
    use_path((dir_ / "bin").string());
    auto status = probe_cli_tool("gemini", ProbeLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(50)});
    EXPECT_EQ(status, (CliToolStatus{"", true, false}));
}

TEST_F(CliProbe, ChattyToolDoesNotDeadlock) {
    // A megabyte is far more than a pipe buffers; the probe must read while
    // it waits or the tool never exits.
    tool(dir_, "bin/claude", "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' 'x'\n");
    use_path((dir_ / "bin").string());
    auto status = probe_cli_tool("claude", ProbeLimits{std::chrono::seconds(60), std::chrono::milliseconds(50)});
    EXPECT_TRUE(status.version_ok);
    EXPECT_EQ(status.version.size(), 1000000u);
}

TEST_F(CliProbe, FoldersAndNonExecutablesArePassedOver) {
    std::filesystem::create_directories(dir_ / "a" / "claude");
    tool(dir_, "b/claude", "echo wrong\n", 0644);
    tool(dir_, "c/claude", "echo right\n");
    use_path((dir_ / "a").string() + ":" + (dir_ / "b").string() + ":" + (dir_ / "c").string());
    EXPECT_EQ(probe_cli_tool("claude").version, "right");
}

TEST_F(CliProbe, TildeFolderIsUnderHome) {
    tool(dir_, "home/bin/claude", "echo home\n");
    env_.set("HOME", (dir_ / "home").string());
    use_path("~/bin");
    EXPECT_EQ(probe_cli_tool("claude").version, "home");
}

TEST_F(CliProbe, EmptyPathFolderIsNotTheWorkingFolder) {
    tool(dir_, "claude", "echo planted\n");
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    use_path(":/nonexistent");
    auto status = probe_cli_tool("claude");
    std::filesystem::current_path(old);
    EXPECT_FALSE(status.installed);
}

TEST_F(CliProbe, DetectProbesTheThreeToolsInOrder) {
    tool(dir_, "bin/claude", "echo 2.1.0\n");
    tool(dir_, "bin/codex", "exit 1\n");
    tool(dir_, "shell", "echo /from/shell\n");
    use_path((dir_ / "bin").string());
    env_.set("HOME", (dir_ / "home").string());
    PathExtension ext(dir_ / "shell");
    DetectedCliTools found = detect_cli_tools(ext);
    EXPECT_EQ(found.claude, (CliToolStatus{"2.1.0", true, true}));
    EXPECT_EQ(found.codex, (CliToolStatus{"", true, false}));
    EXPECT_EQ(found.gemini, CliToolStatus{});
    EXPECT_EQ(found.status_of("codex"), &found.codex);
    EXPECT_EQ(found.status_of("ollama"), nullptr);
}

// ---------------------------------------------------------------- PATH extension

TEST(ExtendedPath, CandidatesInOrder) {
    EXPECT_EQ(extended_path("", "", std::nullopt),
              "/.npm-global/bin:/.nvm/versions/node/default/bin:/.local/bin:/.cargo/bin:/usr/local/bin:"
              "/opt/homebrew/bin:/opt/homebrew/sbin");
    EXPECT_EQ(extended_path("/usr/bin", "/h", std::string("/x:/y")),
              "/usr/bin:/h/.npm-global/bin:/h/.nvm/versions/node/default/bin:/h/.local/bin:/h/.cargo/bin:"
              "/usr/local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/x:/y");
}

TEST(ExtendedPath, SubstringsOfTheOldPathAreLeftOut) {
    std::string fixed_and_home =
        "/h/.npm-global/bin:/h/.nvm/versions/node/default/bin:/h/.local/bin:/h/.cargo/bin:/usr/local/bin:"
        "/opt/homebrew/bin:/opt/homebrew/sbin";
    std::string old = "/usr/local/bin:/usr/bin:" + fixed_and_home;
    EXPECT_EQ(extended_path(old, "/h", std::string("/usr/local:/Users/me/bin")), old + ":/Users/me/bin");
    EXPECT_EQ(extended_path(old, "/h", std::string("/usr/bin::/usr/local")), old);
}

TEST(ExtendedPath, SameFolderFromShellAndFixedListIsAddedTwice) {
    std::string out = extended_path("/usr/bin", "/h", std::string("/usr/local/bin"));
    EXPECT_TRUE(out.ends_with(":/usr/local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin")) << out;
}

class PathExtensionTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    test::EnvGuard env_;
};

TEST_F(PathExtensionTest, RunsTheShellOnceAndSetsPath) {
    auto counter = dir_ / "runs";
    tool(dir_, "shell", "[ \"$1 $2 $3\" = '-l -c echo $PATH' ] || exit 9\necho x >> '" + counter.string() +
                            "'\necho ' /from/shell:/usr/bin '\n");
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("HOME", "/h");
    PathExtension ext(dir_ / "shell");
    ext.run_once();
    ext.run_once();
    EXPECT_EQ(test::read_file(counter), "x\n");
    std::string path = std::getenv("PATH");
    EXPECT_TRUE(path.starts_with("/usr/bin:/bin:/h/.npm-global/bin:")) << path;
    EXPECT_TRUE(path.ends_with(":/opt/homebrew/sbin:/from/shell")) << path;
}

TEST_F(PathExtensionTest, StartedInTheBackgroundOurReadsAndChildrenSeeItTheProcessEnvironmentIsLeftAlone) {
    tool(dir_, "shell", "sleep 0.2\necho /from/shell\n");
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("HOME", "/h");
    PathExtension ext(dir_ / "shell");
    ext.start();
    auto seen = core::env::get("PATH");  // waits for the shell
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->starts_with("/usr/bin:/bin:/h/.npm-global/bin:")) << *seen;
    EXPECT_TRUE(seen->ends_with(":/from/shell")) << *seen;
    EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin");

    core::ProcessOptions child;
    child.program = "/bin/sh";
    child.args = {"-c", "echo \"$PATH\""};
    auto run = core::run_process(child);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_text, *seen + "\n");
    EXPECT_EQ(core::env::snapshot().at("PATH"), *seen);

    ext.run_once();  // waits for the same result and changes nothing
    EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin");
    // A later set wins over the deferred value.
    ASSERT_TRUE(core::env::set("PATH", "/usr/bin"));
    EXPECT_EQ(core::env::get("PATH"), std::optional<std::string>("/usr/bin"));
}

// A login shell that never answers (and started a child of its own) ends
// with its process group when the extension is stopped, and readers of PATH
// then get the usual folders.
TEST_F(PathExtensionTest, StopEndsAShellStillRunningWithWhatItStarted) {
    const auto pids = dir_ / "pids";
    tool(dir_, "shell", "sleep 300 &\necho \"$$ $!\" > '" + pids.string() + ".tmp'\nmv '" + pids.string() + ".tmp' '" +
                            pids.string() + "'\nwait\n");
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("HOME", "/h");
    PathExtension ext(dir_ / "shell", std::chrono::seconds(600));
    ext.start();
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pids); }));
    pid_t shell = 0, child = 0;
    std::istringstream(test::read_file(pids)) >> shell >> child;
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    ext.stop();
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(shell) && test::process_gone(child); }));
    EXPECT_EQ(core::env::get("PATH"), extended_path("/usr/bin:/bin", "/h", std::nullopt));
}

TEST_F(PathExtensionTest, WhileTheShellRunsTheUsualFoldersAreKnownAndToolsThereNeedNoWait) {
    // The shell answers only when the test opens its gate.
    const auto gate = dir_ / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    tool(dir_, "shell", "read line < '" + gate.string() + "'\necho " + (dir_ / "shellbin").string() + "\n");
    tool(dir_, "home/.local/bin/claude", "echo 1.0\n");
    tool(dir_, "shellbin/codex", "echo 2.0\n");
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("HOME", (dir_ / "home").string());
    PathExtension ext(dir_ / "shell");
    ext.start();
    EXPECT_EQ(core::env::get_known("PATH"), extended_path("/usr/bin:/bin", (dir_ / "home").string(), std::nullopt));

    auto detection = CliToolsDetection::start(
        installed_cli_tools_known(), [] { return installed_cli_tools(); }, [&ext] { return detect_cli_tools(ext); });
    EXPECT_TRUE(detection->guess().claude.installed);
    EXPECT_FALSE(detection->guess().codex.installed);
    EXPECT_EQ(detection->guess().claude.version, "");  // nothing was run for the guess
    EXPECT_FALSE(detection->installed_known());        // the shell waits at its gate

    std::ofstream(gate) << "go\n";
    const DetectedCliTools found = detection->installed().get();
    EXPECT_TRUE(found.claude.installed);
    EXPECT_TRUE(found.codex.installed);
    EXPECT_FALSE(found.gemini.installed);
    EXPECT_FALSE(same_installed(found, detection->guess()));
    const DetectedCliTools& all = detection->get();
    EXPECT_EQ(all.claude, (CliToolStatus{"1.0", true, true}));
    EXPECT_EQ(all.codex, (CliToolStatus{"2.0", true, true}));
    EXPECT_EQ(all.gemini, CliToolStatus{});
    ASSERT_TRUE(core::env::set("PATH", "/usr/bin:/bin"));
}

TEST(CliToolsDetectionKnown, AKnownResultIsEveryAnswerAtOnce) {
    DetectedCliTools tools;
    tools.gemini = {"0.9", true, true};
    const CliToolsDetection detection(tools);
    EXPECT_TRUE(detection.installed_known());
    EXPECT_EQ(detection.guess(), tools);
    EXPECT_EQ(detection.installed().get(), tools);
    EXPECT_EQ(detection.get(), tools);
}

TEST_F(PathExtensionTest, FailingOrHangingShellAddsOnlyTheUsualFolders) {
    for (std::string body : {"echo /from/shell\nexit 1\n", "echo /from/shell\nexec sleep 60\n"}) {
        tool(dir_, "shell", body);
        env_.set("PATH", "/usr/bin");
        env_.unset("HOME");
        env_.unset("USERPROFILE");
        PathExtension ext(dir_ / "shell", std::chrono::milliseconds(300));
        ext.run_once();
        EXPECT_EQ(std::string(std::getenv("PATH")),
                  "/usr/bin:/.npm-global/bin:/.nvm/versions/node/default/bin:/.local/bin:/.cargo/bin:"
                  "/usr/local/bin:/opt/homebrew/bin:/opt/homebrew/sbin")
            << body;
    }
}

TEST_F(PathExtensionTest, HomeFallsBackToUserprofile) {
    tool(dir_, "shell", "exit 1\n");
    env_.set("PATH", "/usr/bin");
    env_.unset("HOME");
    env_.set("USERPROFILE", "/profile");
    PathExtension ext(dir_ / "shell");
    ext.run_once();
    EXPECT_NE(std::string(std::getenv("PATH")).find(":/profile/.local/bin:"), std::string::npos);
}

TEST(LoginShell, IsAnAbsolutePath) { EXPECT_TRUE(login_shell().is_absolute()); }

}  // namespace
}  // namespace orvo::config
