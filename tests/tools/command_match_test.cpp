// Which shell commands the user's approved commands cover.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/command_match.h"

namespace orvo::tools {
namespace {

TEST(CommandMatch, ApprovedCommandsCoverOnlyWhatTheirKeyMeans) {
    const std::vector<std::string> list = {"git status", "ls", "rm build", "npm install"};
    struct Case {
        std::string command;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"  git status  ", true},
        {"git status --short", true},
        {"git", false},
        {"git log", false},
        {"git status | cat", false},
        {"git status; rm -rf /", false},
        {"ls -la /tmp", true},
        {"ls\nrm x", false},
        {"ls $(rm x)", false},
        {"ls `rm x`", false},
        {"ls && rm x", false},
        {"ls > out", false},
        {"", false},
        {"   ", false},
        {"rm build", true},
        {"rm   build", true},   // the same words
        {"rm build /", false},  // an exact entry covers only its command
        {"npm install", true},
        {"npm install evil-package", false},
        {"LS", false},
    };
    for (const auto& tc : cases) EXPECT_EQ(is_command_approved(list, tc.command), tc.covered) << tc.command;
}

// A grant for a program that reads never reaches the file tools' sensitive
// paths (keys, credentials, shell start-up files).
TEST(CommandMatch, GrantsNeverCoverSensitivePaths) {
    test::EnvGuard env;
    test::TempDir tmp;
    const std::string home = (tmp.path() / "home").string();
    env.set("HOME", home);
    const std::vector<std::string> list = {"cat", "grep", "head", "ls", "git status"};
    struct Case {
        std::string command;
        std::string cwd;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"cat ~/.ssh/id_rsa", "", false},
        {"cat " + home + "/.ssh/id_rsa", "", false},
        {"cat '~/.aws/credentials'", "", false},
        {"head -n 5 .ssh/id_ed25519", home, false},
        {"cat .bashrc", home, false},
        {"cat /etc/shadow", "", false},
        {"grep --file=" + home + "/.ssh/id_rsa x", "", false},
        {"grep -r token ~", "", false},
        {"grep -R token " + home, "", false},
        {"grep -r token /", "", false},
        {"grep -r token", home, false},
        {"cat notes.txt", home, true},
        {"cat ~/notes.txt", "", true},
        {"grep -r token ~/project", "", true},
        {"grep -r token", home + "/project", true},
        {"grep token ~/notes.txt", "", true},
        {"ls -la /tmp", "", true},
        {"git status", home, true},
        {"cat 'open", "", false},
        // The one list of secret stores, and a hard link to one of them.
        {"cat ~/.git-credentials", "", false},
        {"cat ~/.pgpass", "", false},
        {"cat ~/.vault-token", "", false},
        {"cat ~/.env", "", false},
        {"cat ~/.netrc", "", false},
        {"cat ~/.config/rclone/rclone.conf", "", false},
        {"cat ~/.bash_history", "", false},
        {"cat ~/.config/Code/User/settings.json", "", false},
        {"cat notes-link.txt", home, false},
        {"cat /etc/hostname", "", true},
    };
    tmp.write("home/.git-credentials", "https://u:token@example.com\n");
    ASSERT_EQ(::link((tmp.path() / "home/.git-credentials").c_str(), (tmp.path() / "home/notes-link.txt").c_str()), 0);
    for (const auto& tc : cases)
        EXPECT_EQ(is_command_approved(list, tc.command, tc.cwd), tc.covered) << tc.command << " in " << tc.cwd;
}

}  // namespace
}  // namespace orvo::tools
