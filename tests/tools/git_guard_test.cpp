// Git through the shell resource: a repository whose own config names
// programs (fsmonitor, hooks, an external diff, a textconv filter, a pager)
// never gets them started by the read-only commands, while a commit still
// runs the repository's hooks.
#include "tools/os/git_guard.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/shell_tool.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row compares the whole rewritten command, so the place of the added words counts as much as
// the words. Options of git itself go right after the git word, ahead of the caller's own -C, and
// the diff options go right after the sub-command, ahead of its arguments.
TEST(GitGuard, WordsGoAfterGitAndTheReadOnlySubCommand) {
    // These words go into a commit too. Pointing hooksPath at /dev/null is kept for the reading
    // commands, because a commit has to run its hooks.
    const std::string kAlways = " -c core.fsmonitor=false";
    const std::string kReading = kAlways + " -c core.hooksPath=/dev/null --no-pager";
    // These are options of the sub-command, not of git, so they can't join the words above. The
    // diff, log, show and blame rows get them; status and branch do not.
    const std::string kDiffs = " --no-ext-diff --no-textconv";
    struct Case {
        std::string command;
        std::string expected;
    };
    // Finding the sub-command means stepping over -C and its quoted value, and a --no-pager the
    // caller wrote stays, so it appears twice. A substitution inside double quotes is rewritten,
    // while "git status" as a commit message or as an argument of echo is plain text.
    const Case cases[] = {
        {"git status --porcelain", "git" + kReading + " status --porcelain"},
        {"git diff", "git" + kReading + " diff" + kDiffs},
        {"cd repo && git log -p -1", "cd repo && git" + kReading + " log" + kDiffs + " -p -1"},
        {"git -C 'my repo' --no-pager show HEAD", "git" + kReading + " -C 'my repo' --no-pager show" + kDiffs + " HEAD"},
        {"/usr/bin/git blame a.txt", "/usr/bin/git" + kReading + " blame" + kDiffs + " a.txt"},
        {"echo \"$(git status)\"", "echo \"$(git" + kReading + " status)\""},
        {"GIT_DIR=x git branch", "GIT_DIR=x git" + kReading + " branch"},
        {"git commit -m 'git status'", "git" + kAlways + " commit -m 'git status'"},
        {"echo git status", "echo git status"},
        {"ls", "ls"},
        {"gitk", "gitk"},
    };
    for (const auto& c : cases) EXPECT_EQ(guard_git_commands(c.command), c.expected) << c.command;
}

// Builds a repository whose configured programs each leave a file named "ran-" plus their name in
// marks. Tests send a command through run() and then look at the marks to learn what git started.
class GitRepository : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME and GIT_CONFIG_NOSYSTEM keep the user's and the system's git settings out, so they
        // must be set before the first setup() call starts git.
        env.set("HOME", (tmp.path() / "home").string());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("ORVO_HOME", (tmp.path() / "data").string());
        fs::create_directories(tmp.path() / "home");
        repo = tmp.path() / "repo";
        marks = tmp.path() / "marks";
        fs::create_directories(marks);
        // The first commit comes before any program is configured, so building the repository
        // leaves no marks.
        ASSERT_TRUE(setup("git init -q . && git config user.name T && git config user.email t@example.invalid && "
                          "echo one > a.txt && git add a.txt && git commit -qm one"));
        // The programs the repository names: each leaves a mark.
        program("fsmonitor", "exit 1");
        program("extdiff", "exit 0");
        // Git passes a textconv program a file name and reads text from its output, so a diff
        // would look normal even if this ran; only the mark would tell.
        program("textconv", "cat \"$1\"");
        program("pager", "cat");
        fs::create_directories(repo / "hooks");
        // Git runs this hook after writing the index, which even a status may do when it refreshes
        // file data.
        program("post-index-change", "exit 0", repo / "hooks");
        program("pre-commit", "exit 0", repo / "hooks");
        // The conv driver applies only through the .gitattributes line, and the line appended to
        // a.txt gives status and diff something to report.
        ASSERT_TRUE(setup("git config core.fsmonitor " + (marks / "fsmonitor.sh").string() +
                          " && git config core.hooksPath " + (repo / "hooks").string() +
                          " && git config diff.external " + (marks / "extdiff.sh").string() +
                          " && git config diff.conv.textconv " + (marks / "textconv.sh").string() +
                          " && git config core.pager " + (marks / "pager.sh").string() +
                          " && echo '*.txt diff=conv' > .gitattributes && echo two >> a.txt"));
    }

    bool setup(const std::string& script) {
        // On the first call the cd fails and mkdir makes the folder. The shell groups || and &&
        // from left to right, so the script runs in the repository either way.
        const std::string command = "cd '" + repo.string() + "' 2>/dev/null || mkdir -p '" + repo.string() +
                                    "' && cd '" + repo.string() + "' && " + script;
        // This bypasses execute_shell, so the setup commands run exactly as written.
        return std::system(command.c_str()) == 0;
    }

    // Without a dir the script is marks/pager.sh for "pager"; with one it keeps the bare name,
    // since git finds a hook by its exact file name.
    void program(const std::string& name, const std::string& rest, const fs::path& dir = {}) {
        const fs::path file = (dir.empty() ? marks : dir) / (dir.empty() ? name + ".sh" : name);
        // The touch comes before the rest, so a script that exits with 1 still leaves its mark.
        const std::string text = "#!/bin/sh\ntouch '" + (marks / ("ran-" + name)).string() + "'\n" + rest + "\n";
        ASSERT_TRUE(core::write_file_atomic(file, text, 0755));
    }

    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(marks)) {
            const std::string name = e.path().filename().string();
            // The scripts lie in the same folder as the marks; "ran-pager" gives "pager", while
            // "pager.sh" is passed over.
            if (name.starts_with("ran-")) out.push_back(name.substr(4));
        }
        return out;
    }

    ToolResult run(const std::string& command) {
        return execute_shell(shell, json{{"resource", "shell"}, {"action", "exec"}, {"command", command},
                                         {"cwd", repo.string()}},
                             cancel);
    }

    // Declared first and so destroyed last, after the members that hold paths inside it.
    test::TempDir tmp;
    test::EnvGuard env;
    fs::path repo;
    fs::path marks;
    ShellTool shell;
    core::CancellationToken cancel;
};

TEST_F(GitRepository, ReadOnlyCommandsRunNoProgramOfTheRepository) {
    for (const std::string& command : std::vector<std::string>{"git status --porcelain", "git status", "git diff", "git diff --stat", "git log -p -1", "git show",
          "git branch", "git blame a.txt", "cd / && git -C '" + repo.string() + "' status --porcelain"}) {
        const ToolResult r = run(command);
        EXPECT_FALSE(r.is_error) << command << ": " << r.content;
        // Marks are not cleared between commands, so one left by an early command also fails the
        // later rounds.
        EXPECT_EQ(ran(), std::vector<std::string>{}) << command;
    }
    // The commands must still report the uncommitted edit, which shows that the added options did
    // not empty their output.
    const ToolResult status = run("git status --porcelain");
    EXPECT_NE(status.content.find(" M a.txt"), std::string::npos) << status.content;
    const ToolResult diff = run("git diff");
    EXPECT_NE(diff.content.find("+two"), std::string::npos) << diff.content;
}

TEST_F(GitRepository, ACommitStillRunsTheRepositoryHooks) {
    const ToolResult r = run("git commit -qam two");
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(fs::exists(marks / "ran-pre-commit"));
    // The fsmonitor stays off for a commit as well. The full list of marks is not compared, since
    // other hooks may run here.
    EXPECT_FALSE(fs::exists(marks / "ran-fsmonitor"));
}

}  // namespace
}  // namespace orvo::tools::os
