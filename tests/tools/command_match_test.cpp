// Which shell commands the user's approved commands cover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace orvo::tools
