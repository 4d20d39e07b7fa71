// The command safeguard: the rule table over command texts, scripts that a
// command runs (read from a small tree), and the registry's dispatch of
// shell calls, whatever their action word or resource naming.
#include "tools/os/command_safeguard.h"

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/safeguard.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

const std::string kSudo =
    "BLOCKED: sudo is not permitted. Orvo must never run commands with elevated privileges. This is a hard safety "
    "limit that cannot be overridden. If you need root access, run the command manually in a terminal";
const std::string kSu =
    "BLOCKED: su is not permitted. Orvo must never run commands as another user. This is a hard safety limit that "
    "cannot be overridden";

std::string hard(const std::string& reason) {
    return "BLOCKED: " + reason +
           ". This is a hard safety limit that cannot be overridden. If you need to perform this operation, do it "
           "manually in a terminal";
}

const std::string kRoot = hard("cannot delete root filesystem — this would destroy the operating system");
const std::string kDd = hard("cannot write to block devices with dd — this could destroy disk data");
const std::string kDevice = hard("cannot write to device files — this could damage hardware or corrupt data");

struct Case {
    const char* command;
    std::string expected;  // "" for none
};

TEST(CommandSafeguard, RuleTable) {
    const Case cases[] = {
        {"ls; sudo rm x", kSudo},
        {"echo sudo", ""},
        {"SUDO ls", kSudo},
        {"sudo", ""},
        {"sudo\tls", kSudo},
        {"ls | sudo tee /etc/x", kSudo},
        {"echo $(sudo id)", kSudo},
        {"echo `sudo id`", kSudo},
        {"a || sudo b", kSudo},
        {"su", kSu},
        {"su root", kSu},
        {"true && su admin", kSu},
        {"sudo -u x ls", kSudo},
        {"suspend", ""},
        {"rm -rf /tmp/build", ""},
        {"rm -rf /", kRoot},
        {"rm -rf /*", kRoot},
        {"rm -fr / ", kRoot},
        {"rm -rf /;ls", kRoot},
        {"rm -rf /&", kRoot},
        {"rm -rf /\nls", kRoot},
        {"rm -rf /tmp/a && rm -rf /", kRoot},
        {"rm -rf --no-preserve-root /", kRoot},
        {"RM -RF /", kRoot},
        {"dd if=a of=/dev/disk2", kDd},
        {"dd if=a of= /dev/sda", kDd},
        {"dd if=a of=out.img", ""},
        {"mkfs.ext4 /dev/sdb1", hard("cannot format filesystems")},
        {"echo x | mkfs /dev/sdb", hard("cannot format filesystems")},
        {"apt-cache show fdisk", hard("cannot modify disk partition tables")},
        {"gdisk /dev/sda", hard("cannot modify GPT partition tables")},
        {"parted -l", hard("cannot modify disk partitions")},
        {"wipefs -a /dev/sdb", hard("cannot wipe filesystem signatures")},
        {":(){ :|:& };:", hard("fork bomb detected — this would crash the system")},
        {"make 2>/dev/null", ""},
        {"echo hi > /dev/stdout; echo x >/dev/stderr", ""},
        {"cat a > /dev/tty", kDevice},
        {"echo a > /dev/null; cat b > /dev/disk0", kDevice},
        {"echo a >/dev/sda", kDevice},
        {"ls -la", ""},
        // Each line is a command of its own.
        {"cd /tmp\nsudo rm x", kSudo},
        {"echo a\n  su root\n", kSu},
        {"echo one\necho sudo", ""},
    };
    for (const auto& c : cases) {
        auto got = check_destructive_command(c.command);
        if (c.expected.empty()) {
            EXPECT_FALSE(got) << c.command << " -> " << got.value_or("");
        } else {
            ASSERT_TRUE(got) << c.command;
            EXPECT_EQ(*got, c.expected) << c.command;
        }
    }
}

const std::string kUnchecked = hard(
    "cannot run commands that cannot be checked before they run (a shell or interpreter fed from a pipe, or a command "
    "name made by an expansion)");

// Each command's text, and a shell call with it (whatever its action), get
// the expected refusal ("" for none).
void expect_judged(std::span<const Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(check_destructive_command(c.command).value_or(""), c.expected) << c.command;
        EXPECT_EQ(check_command_safeguard(json{{"action", "exec"}, {"command", c.command}}).value_or(""), c.expected)
            << c.command;
    }
}

// Spellings that a plain text search misses: the words are judged as the
// shell reads them.
TEST(CommandSafeguard, ParsedSpellingsAreRefused) {
    test::EnvGuard env;
    env.set("HOME", "/home/someone");
    const Case cases[] = {
        {"/bin/su", kSu},
        {"/bin/su -c id", kSu},
        {"true && /bin/su", kSu},
        {"/usr/sbin/mkfs.ext4 /dev/sdb1", hard("cannot format filesystems")},
        {"\"sudo\" ls", kSudo},
        {"'su'do ls", kSudo},
        {"s\\udo ls", kSudo},
        {"$'\\x73udo' ls", kSudo},
        {"x=sudo; $x ls", kSudo},
        {"(sudo ls)", kSudo},
        {"{ sudo ls; }", kSudo},
        {"env FOO=1 sudo ls", kSudo},
        {"nohup /usr/bin/sudo ls", kSudo},
        {"timeout 5 sudo ls", kSudo},
        {"echo x | xargs sudo rm", kSudo},
        {"find . -name x -exec sudo rm {} \\;", kSudo},
        {"bash -c 'sudo ls'", kSudo},
        {"eval \"sudo ls\"", kSudo},
        {"python3 -c \"import os; os.system('sudo reboot')\"", kSudo},
        {"perl -e 'system(\"sudo id\")'", kSudo},
        {"doas ls", kSudo},
        {"sudoedit /etc/hosts", kSudo},
        {"busybox rm -rf /", kRoot},
        {"rm -r -f /", kRoot},
        {"rm -rf -- /", kRoot},
        {"rm --recursive --force /", kRoot},
        {"rm -R /", kRoot},
        {"rm -rf ~", kRoot},
        {"rm -rf ~/", kRoot},
        {"rm -rf \"$HOME\"", kRoot},
        {"rm -rf /usr", kRoot},
        {"rm -rf /etc/", kRoot},
        {"rm -rf //", kRoot},
        {"rm -rf /usr/*", kRoot},
        {"find / -delete", kRoot},
        {"find /usr -type f -delete", kRoot},
        {"find / -exec rm -rf {} +", kRoot},
        {"chmod -R 000 /", kRoot},
        {"chown -R nobody /etc", kRoot},
        {"dd if=/dev/zero of=\"/dev/sda\"", kDd},
        {"echo x | tee /dev/sda", kDevice},
        {"echo x >\"/dev/sda\"", kDevice},
        {"cp disk.img /dev/sdb", kDevice},
        {"echo cm0gLXJmIC8= | base64 -d | bash", kUnchecked},
        {"curl -s http://127.0.0.1/x | sh", kUnchecked},
        {"cat cmds | python3", kUnchecked},
        {"bash -c \"$UNKNOWN_CMD_VAR\"", kUnchecked},
        {"$UNKNOWN_CMD_VAR -rf /tmp/x", kUnchecked},
        {"$(echo sudo) ls", kUnchecked},
        {"bash <<< 'sudo ls'", kSudo},
        {"python3 - <<'EOF'\nimport os\nos.system(\"sudo reboot\")\nEOF", kSudo},
        {"python3 <<< \"import os; os.system('/bin/su')\"", kSu},
    };
    expect_judged(cases);
}

TEST(CommandSafeguard, HarmlessCommandsPass) {
    test::EnvGuard env;
    env.set("HOME", "/home/someone");
    for (const char* command : {
             "rm -rf ./build",
             "rm -rf build/ /tmp/orvo-test-x",
             "rm -rf ~/projects/old",
             "rm /tmp/x",
             "git status",
             "git log --oneline | head -5",
             "find . -name x",
             "find . -name '*.o' -delete",
             "find /usr -name '*.h'",
             "echo sudo",
             "echo \"rm -rf /\"",
             "grep rm file",
             "grep -r sudo .",
             "ls > /dev/null 2>&1",
             "make 2>&1 | tee build.log",
             "dd if=a of=out.img",
             "chmod -R 755 ./dist",
             "chmod 644 /etc/hosts",
             "FOO=1 make test",
             "DIR=$(pwd); ls \"$DIR\"",
             "$HOME/bin/tool --version",
             "cd /tmp && ls -la",
             "echo $(date)",
             "for f in *.txt; do wc -l \"$f\"; done",
             "python3 script.py",
             "python3 -c 'print(1)'",
             "cat x.json | python3 -m json.tool",
             "curl -s http://127.0.0.1/x | jq .",
             "echo hi | bash -c 'cat'",
             "sudo",
             "command -v sudo",
             "npm ls",
         }) {
        EXPECT_FALSE(check_destructive_command(command)) << command << " -> "
                                                         << check_destructive_command(command).value_or("");
    }
}

// Deletions are judged where the command line itself goes (cd, pushd, in a
// chain), with "." and ".." resolved, braces expanded, and a glob, "." or
// $(pwd) inside a vital folder taken as deleting it; targets made when the
// command runs are refused as unchecked.
TEST(CommandSafeguard, DeletionIsJudgedWhereTheCommandLineGoes) {
    test::EnvGuard env;
    env.set("HOME", "/home/someone");
    const Case cases[] = {
        {"cd / && rm -rf *", kRoot},
        {"rm -rf ./../../../../../../../", kRoot},
        {"cd ~ && rm -rf *", kRoot},
        {"cd /usr && rm -rf .", kRoot},
        {"cd / ; rm -rf \"$(pwd)\"", kRoot},
        {"pushd / && rm -rf *", kRoot},
        {"cd /etc && rm -rf -- *", kRoot},
        {"cd /tmp/../ && rm -rf ./*", kRoot},
        {"rm -rf ~/../", kRoot},
        {"cd / && find . -delete", kRoot},
        {"rm -rf $(ls -d /*)", kUnchecked},
        {"ls / | xargs rm -rf", kUnchecked},
        {"rm -rf {/,/usr}", kRoot},
        // Neighbours of the same spellings.
        {"cd /tmp || cd / ; rm -rf .*", kRoot},
        {"cd /home/someone/projects && rm -rf ../../*", kRoot},
        {"cd usr && rm -rf *", ""},
        {"cd / && cd usr && rm -rf *", kRoot},
        {"pushd /tmp && popd && rm -rf *", ""},
        {"cd / && pushd /tmp && popd && rm -rf *", kRoot},
        // With nothing pushed, popd fails and the folder stays.
        {"cd / ; popd ; rm -rf *", kRoot},
        {"cd / && pushd /tmp && popd ; popd ; rm -rf *", kRoot},
        {"cd / && bash -c 'rm -rf *'", kRoot},
        {"cd /var && find -delete", kRoot},
        {"rm -rf /us*", kRoot},
        {"rm -rf /*/", kRoot},
        {"rm -rf ~/{projects/old,}", kRoot},
        {"rm -rf ..", kRoot},
        {"cd / && rm -rf `pwd`/*", kRoot},
        {"cd / && rm -rf \"$PWD\"", kRoot},
        {"cd / && chmod -R 000 *", kRoot},
        {"find / | xargs rm -rf", kUnchecked},
        {"ls | xargs find -delete", kUnchecked},
        {"rm -rf \"$(pwd)\"", kUnchecked},
        {"ls | while read d; do rm -rf \"$d\"; done", kUnchecked},
        // Fine: inside a project, a file, or a folder that is not vital.
        {"rm -rf ./build", ""},
        {"cd /tmp/proj && rm -rf ./build *.o", ""},
        {"cd ~/projects/site && rm -rf *", ""},
        {"cd /tmp && rm -rf *", ""},
        {"rm -rf ../build", ""},
        {"rm -rf *", ""},
        {"rm ~/notes.txt", ""},
        {"cd / && rm *", ""},
        {"rm -rf ~/*.log", ""},
        {"cd /tmp && find . -delete", ""},
        {"find . -name '*.o' | xargs rm", ""},
        {"rm -rf {build,dist}", ""},
        {"cd / && ls", ""},
    };
    expect_judged(cases);
    // The folder the call runs in is where the line starts.
    EXPECT_EQ(check_command_safeguard(json{{"command", "rm -rf *"}, {"cwd", "/"}}).value_or(""), kRoot);
    EXPECT_EQ(check_command_safeguard(json{{"command", "rm -rf ."}, {"cwd", "/home/someone"}}).value_or(""), kRoot);
    EXPECT_FALSE(check_command_safeguard(json{{"command", "rm -rf *"}, {"cwd", "/home/someone/projects/x"}}));
    // A folder that holds the home folder holds it wherever it is.
    env.set("HOME", "/tmp/probe-home");
    EXPECT_EQ(check_destructive_command("rm -rf ~/../").value_or(""), kRoot);
    EXPECT_EQ(check_destructive_command("cd /tmp && rm -rf probe-*").value_or(""), kRoot);
    EXPECT_FALSE(check_destructive_command("rm -rf /tmp/other ~/../other"));
}

// A variable that doubles at each assignment reaches a gigabyte in thirty
// steps: past the bound on what filling in may make, its value counts as
// not known, and the rules go on without taking that memory.
TEST(CommandSafeguard, AVariableThatDoublesWithoutEndCountsAsNotKnown) {
    std::string doubling = "a=x;";
    for (int i = 0; i < 40; ++i) doubling += "a=$a$a;";
    const Case cases[] = {
        {"", ""},
        {"echo \"$a\"", ""},
        {"rm -rf $a", kUnchecked},
        {"$a", kUnchecked},
        {"bash -c \"$a\"", kUnchecked},
        // Other variables are still filled in.
        {"b=/; b=$b$b; rm -rf $b", kRoot},
        {"b=x; rm -rf /$b", ""},
    };
    for (const auto& c : cases) {
        const std::string command = doubling + c.command;
        EXPECT_EQ(check_destructive_command(command).value_or(""), c.expected) << c.command;
    }
    // A short value doubled a few times is still filled in.
    EXPECT_EQ(check_destructive_command("a=/; a=$a$a; a=$a$a; rm -rf $a").value_or(""), kRoot);
}

// The bytes that mark a variable inside a parsed word can also be in the
// text itself: a word holding one beside a variable has no known value
// (such a word used to send the filling-in round without end).
TEST(CommandSafeguard, AMarkerByteInTheTextIsNotTakenForAVariable) {
    const Case cases[] = {
        {"a=x; b=$a\001a; echo $b", ""},            // the value is not needed
        {"a=/; b=$a\001a; rm -rf $b", kUnchecked},  // an opening marker byte
        {"a=/; rm -rf $a\002", kUnchecked},         // a closing one
        {"a=/; rm -rf \001a\002", ""},              // no variable: the bytes are the value
        {"a=/; rm -rf $a", kRoot},                  // without them
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_destructive_command(c.command).value_or(""), c.expected) << c.command;
    }
    EXPECT_EQ(check_destructive_command("a=/; rm -rf $'\\x01'$a").value_or(""), kUnchecked);
}

// Each "cd" or "pushd" of a text copies the folder it came to, so a long
// line of them took time and memory by the square of its length: a folder
// path past 4096 bytes, or more than 64 folders left by pushd, is not
// followed and the command is refused as unchecked.
TEST(CommandSafeguard, FoldersTooDeepToFollowAreRefusedAsUnchecked) {
    auto repeated = [](std::string_view step, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += step;
        return out;
    };
    EXPECT_FALSE(check_destructive_command(repeated("pushd x; ", 64) + "ls"));
    EXPECT_EQ(check_destructive_command(repeated("pushd x; ", 65) + "ls").value_or(""), kUnchecked);
    EXPECT_FALSE(check_destructive_command(repeated("cd abc/; ", 1000) + "ls"));
    EXPECT_EQ(check_destructive_command(repeated("cd abc/; ", 1400) + "ls").value_or(""), kUnchecked);
    EXPECT_EQ(check_destructive_command("cd " + repeated("abc/", 1100)).value_or(""), kUnchecked);
    // A path that comes back within the bound is followed as before.
    EXPECT_EQ(check_destructive_command("cd / && " + repeated("cd a; cd ..; ", 300) + "rm -rf *").value_or(""), kRoot);
    // What the judging takes stays small for a long line of them.
    EXPECT_EQ(check_destructive_command(repeated("pushd x; ", 20000)).value_or(""), kUnchecked);
}

TEST(CommandSafeguard, DataWrittenToASessionIsJudgedAsACommand) {
    EXPECT_EQ(check_command_safeguard(
                  json{{"resource", "shell"}, {"action", "write"}, {"session_id", "bg-1"}, {"data", "sudo -n true; rm -rf /\n"}})
                  .value_or(""),
              kSudo);
    EXPECT_EQ(check_command_safeguard(json{{"action", "write"}, {"session_id", "bg-1"}, {"data", "rm -r -f /\n"}})
                  .value_or(""),
              kRoot);
    EXPECT_FALSE(check_command_safeguard(json{{"action", "write"}, {"session_id", "bg-1"}, {"data", "y\n"}}));
    FileToolSafeguard guard;
    EXPECT_EQ(guard
                  .check_tool_safeguards("os", json{{"resource", "shell"},
                                                    {"action", "write"},
                                                    {"session_id", "bg-1"},
                                                    {"data", "sudo -n true; rm -rf /\n"}})
                  .value_or(""),
              kSudo);
}

TEST(CommandSafeguard, CommandIsTrimmedAndOnlyTextCommandsAreJudged) {
    EXPECT_EQ(check_command_safeguard(json{{"action", "exec"}, {"command", "  \t sudo ls \n"}}).value_or(""), kSudo);
    EXPECT_EQ(check_command_safeguard(json{{"action", "exec"}, {"command", "\xE3\x80\x80su root"}}).value_or(""), kSu);
    EXPECT_FALSE(check_command_safeguard(json{{"action", "exec"}, {"command", ""}}));
    EXPECT_FALSE(check_command_safeguard(json{{"action", "exec"}, {"command", 5}}));
    EXPECT_FALSE(check_command_safeguard(json{{"action", "exec"}}));
    EXPECT_FALSE(check_command_safeguard(json::array({"shell", "exec", "sudo ls"})));
    // Any action word: the command is what runs.
    for (const char* action : {"exec", "Exec", "run", "poll", "log", ""}) {
        EXPECT_EQ(check_command_safeguard(json{{"action", action}, {"command", "sudo ls"}}).value_or(""), kSudo)
            << action;
    }
    EXPECT_EQ(check_command_safeguard(json{{"command", "dd if=/dev/zero of=/dev/sda"}}).value_or(""), kDd);
}

class ScriptLookIn : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", (tmp.path() / "home").string());
        tmp.write("work/setup.sh", "#!/bin/sh\necho hi\nsudo apt-get install x\n");
        tmp.write("work/clean.sh", "echo start\nrm -rf /\necho done\n");
        tmp.write("work/fine.sh", "echo fine\n");
        tmp.write("home/bin/wipe.sh", "wipefs -a /dev/sdb\n");
        tmp.write("work/latin1.sh", std::string("echo caf\xE9\nsudo ls\n"));
        tmp.write("work/big.sh", std::string(1'000'001, '#') + "\nsudo ls\n");
        tmp.write("work/limit.sh", "sudo ls\n" + std::string(1'000'000 - 8, '#'));
        old_cwd = std::filesystem::current_path();
    }
    void TearDown() override { std::filesystem::current_path(old_cwd); }

    std::optional<std::string> check(const std::string& command, const std::string& cwd = "") {
        json input{{"action", "exec"}, {"command", command}};
        if (!cwd.empty()) input["cwd"] = cwd;
        return check_command_safeguard(input);
    }

    test::TempDir tmp;
    test::EnvGuard env;
    std::filesystem::path old_cwd;
};

TEST_F(ScriptLookIn, ScriptsThatTheCommandRunsAreLookedInto) {
    const std::string work = (tmp.path() / "work").string();
    EXPECT_EQ(check("bash ./setup.sh", work).value_or(""), kSudo + " (found inside the script ./setup.sh)");
    EXPECT_EQ(check("sh -x -e clean.sh", work).value_or(""), kRoot + " (found inside the script clean.sh)");
    EXPECT_EQ(check(". ./clean.sh", work).value_or(""), kRoot + " (found inside the script ./clean.sh)");
    EXPECT_EQ(check("source " + work + "/clean.sh").value_or(""),
              kRoot + " (found inside the script " + work + "/clean.sh)");
    EXPECT_EQ(check(work + "/setup.sh --flag").value_or(""),
              kSudo + " (found inside the script " + work + "/setup.sh)");
    EXPECT_EQ(check("bash ~/bin/wipe.sh").value_or(""),
              hard("cannot wipe filesystem signatures") + " (found inside the script ~/bin/wipe.sh)");
    EXPECT_EQ(check("bash limit.sh", work).value_or(""), kSudo + " (found inside the script limit.sh)");
    // Without cwd a relative script is taken from the process's directory.
    std::filesystem::current_path(work);
    EXPECT_EQ(check("./setup.sh").value_or(""), kSudo + " (found inside the script ./setup.sh)");
}

TEST_F(ScriptLookIn, ScriptsRunAnywhereInTheCommandAreLookedInto) {
    const std::string work = (tmp.path() / "work").string();
    EXPECT_EQ(check("sh < setup.sh", work).value_or(""), kSudo + " (found inside the script setup.sh)");
    EXPECT_EQ(check("cd " + work + " && bash clean.sh", tmp.path().string()).value_or(""),
              kRoot + " (found inside the script clean.sh)");
    EXPECT_EQ(check("cd work; bash -c 'sh ./setup.sh'", tmp.path().string()).value_or(""),
              kSudo + " (found inside the script ./setup.sh)");
    EXPECT_EQ(check("echo go; ./setup.sh", work).value_or(""), kSudo + " (found inside the script ./setup.sh)");
    EXPECT_FALSE(check("sh < fine.sh", work));
}

TEST_F(ScriptLookIn, WhatIsNotLookedInto) {
    const std::string work = (tmp.path() / "work").string();
    EXPECT_FALSE(check("bash fine.sh", work));
    EXPECT_FALSE(check("bash -x", work));
    EXPECT_FALSE(check("python3 setup.sh", work));              // not an interpreter word of the list
    EXPECT_FALSE(check("BASH setup.sh", work));                 // the words compare exactly
    EXPECT_FALSE(check("bash setup.sh", tmp.path().string()));  // another folder: no such file
    EXPECT_FALSE(check("bash latin1.sh", work));                // not UTF-8
    EXPECT_FALSE(check("bash big.sh", work));                   // over 1,000,000 bytes
    EXPECT_FALSE(check("bash " + work, work));                  // a folder
    EXPECT_FALSE(check("bash /dev/zero"));                      // a device
    const std::string fifo = work + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(check("sh " + fifo));  // never opened for a blocking read
}

TEST(CommandSafeguard, RegistryDispatchJudgesEveryShellCall) {
    FileToolSafeguard guard;
    const json blocked[] = {
        {{"resource", "shell"}, {"action", "exec"}, {"command", "sudo ls"}},
        {{"resource", "shell"}, {"action", "run"}, {"command", "sudo ls"}},
        {{"resource", "shell"}, {"action", "poll"}, {"command", "sudo ls"}},
        {{"action", "exec"}, {"command", "sudo ls"}},
        {{"action", "shell"}, {"command", "sudo ls"}},
        {{"action", "Exec"}, {"resource", "shell"}, {"command", "sudo ls"}},
    };
    for (const auto& input : blocked) {
        EXPECT_EQ(guard.check_tool_safeguards("os", input).value_or(""), kSudo) << input.dump();
    }
    EXPECT_EQ(guard.check_tool_safeguards("shell", json{{"action", "run"}, {"command", "sudo ls"}}).value_or(""),
              kSudo);
    // A file call never reaches the command check.
    EXPECT_FALSE(guard.check_tool_safeguards(
        "os", json{{"resource", "file"}, {"action", "read"}, {"path", "/tmp/x"}, {"command", "sudo ls"}}));
    EXPECT_FALSE(
        guard.check_tool_safeguards("os", json{{"resource", "shell"}, {"action", "exec"}, {"command", "ls -la"}}));
}

}  // namespace
}  // namespace orvo::tools::os
