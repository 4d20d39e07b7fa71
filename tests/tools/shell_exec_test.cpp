// The shell's exec action with real bash children: pre-checks, output
// shaping, exit codes and hints, the time-out that kills the whole process
// group, the 50,000-byte cut with the full text saved, and the child's
// environment and stdin.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/os_input.h"
#include "tools/os/shell_tool.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs shell commands through execute_shell with a fresh temporary folder, tool and cancellation
// token for each test. ORVO_HOME points at \"data\" inside that folder, which is where the tool
// saves long output under shell_output. SetUp does not create \"data\", so a test that finds it
// there knows the tool made it.
class ShellExec : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("ORVO_HOME", (tmp.path() / "data").string());
        fs::create_directories(tmp.path() / "work");
    }

    // Takes its input by value because it fills in the resource, and the action when the test gave
    // none.
    ToolResult exec(json input) {
        if (!input.contains("action")) input["action"] = "exec";
        input["resource"] = "shell";
        return execute_shell(shell, input, cancel);
    }
    ToolResult run(const std::string& command) { return exec({{"command", command}}); }

    std::string work() const { return (tmp.path() / "work").string(); }

    test::TempDir tmp;
    test::EnvGuard env;
    ShellTool shell;
    core::CancellationToken cancel;
};

TEST_F(ShellExec, OutputAndExitCodes) {
    struct Case {
        const char* command;
        bool error;
        std::string content;
    };
    // A non-zero code is not always an error: grep's 1 means no match and test's 1 means false,
    // while grep's 2 stays an error. A shell killed by a signal has no exit code and is reported
    // as -1. Codes 127 and a missing input file add a hint after the error output. Error output
    // alone does not make a result an error. The lone byte E9 is not valid UTF-8 and comes back as
    // U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {"echo hello", false, "hello\n"},
        {"true", false, "(no output)"},
        {"echo oops >&2", false, "STDERR:\noops\n"},
        {"echo out; echo err >&2", false, "out\n\nSTDERR:\nerr\n"},
        {"exit 3", true, "Command exited with code 3\n"},
        {"kill -9 $$", true, "Command exited with code -1\n"},
        {"printf '' | grep x", false,
         "No matches found. This is not an error — the pattern does not appear in the searched files. Do not retry the "
         "same search."},
        {"grep x /nonexistent/nofile.txt", true,
         "Command exited with code 2\nSTDERR:\ngrep: /nonexistent/nofile.txt: No such file or directory\n"},
        {"test 1 = 2", false, "Condition is false."},
        {"orvo-no-such-program-x", true,
         "Command exited with code 127\nSTDERR:\nbash: line 1: orvo-no-such-program-x: command not found\n\nThe "
         "command 'orvo-no-such-program-x' is not available on this system. Tell the user it isn't installed — do not "
         "substitute another command or install it without asking."},
        {"cat /nonexistent/input.csv", true,
         "Command exited with code 1\nSTDERR:\ncat: /nonexistent/input.csv: No such file or directory\n\nAn input the "
         "command needs was not found. Verify the exact path or ask the user for it — do not search the filesystem "
         "for a substitute."},
        {"printf 'caf\\xe9'", false, "caf\xEF\xBF\xBD"},
        {"echo 'a \"quoted\" | piped'\necho second", false, "a \"quoted\" | piped\nsecond\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.command);
        EXPECT_EQ(r.is_error, c.error) << c.command;
        EXPECT_EQ(r.content, c.content) << c.command;
    }
}

TEST_F(ShellExec, PreChecks) {
    const std::string privilege =
        "Privilege escalation (sudo/doas/su) is not available — Orvo runs unattended and cannot enter passwords or "
        "hold admin rights. Do not retry with sudo. Instead: use a user-writable location, or tell the user this "
        "operation requires administrator privileges and they need to perform it themselves.";
    // The word is refused wherever it stands unquoted, even as a plain argument of echo, and also
    // right after a semicolon, a bracket, && or a newline.
    for (const char* c : {"echo sudo", "ls;sudo rm x", "(su)", "a && doas b", "x\nsudo y"}) {
        auto r = run(c);
        EXPECT_TRUE(r.is_error) << c;
        EXPECT_EQ(r.content, privilege) << c;
    }
    // A quoted word, a longer word that begins the same way and a different letter case all pass
    // this check.
    for (const char* c : {"echo 'sudo'", "cat sudoers.txt", "echo Sudo"}) EXPECT_NE(run(c).content, privilege) << c;
    // Blanks before the name and a tab after it do not hide a converter.
    for (const char* c : {"pandoc a.md -o a.pdf", "  pandoc\ta.md", "weasyprint x y"}) {
        auto r = run(c);
        EXPECT_TRUE(r.is_error);
        EXPECT_TRUE(r.content.starts_with("Host document converters are not available on user machines.")) << c;
    }
    EXPECT_FALSE(run("pandocx a.md").content.starts_with("Host document converters"));
    // The bare name without arguments is not refused by this check, and neither is a longer name
    // such as pandocx.
    EXPECT_FALSE(run("pandoc").content.starts_with("Host document converters"));

    auto r = exec({{"command", ""}});
    EXPECT_EQ(r.content,
              "Missing required parameter 'command' for exec action.\nExample: shell(action: \"exec\", command: \"ls "
              "-la\")");
    // Two levels are missing, so the message must climb past both to name the nearest folder that
    // exists.
    r = exec({{"command", "ls"}, {"cwd", (tmp.path() / "missing" / "deeper").string()}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Path not found: " + (tmp.path() / "missing" / "deeper").string() + "\nThe directory " +
                             tmp.path().string() + " exists. Check the path and try again.");
    const auto file = tmp.write("work/file.txt", "x");
    r = exec({{"command", "ls"}, {"cwd", file.string()}});
    EXPECT_EQ(r.content, "Not a directory: " + file.string() + ". The cwd parameter must be a directory path.");
    r = exec({{"command", "pwd"}, {"cwd", work()}});
    EXPECT_EQ(r.content, work() + "\n");
}

TEST_F(ShellExec, TimeOutKillsTheWholeGroup) {
    const auto marker = tmp.path() / "work" / "grandchild.pid";
    // The shell starts a background sleep, writes its process id to the marker and then waits, so
    // it is still running when the time-out comes. Killing only the shell would leave the sleep
    // alive.
    const std::string command = "sleep 30 & echo $! > " + marker.string() + "; wait";
    const auto started = std::chrono::steady_clock::now();
    auto r = exec({{"command", command}, {"timeout", 1}});
    // The limit lies below the 30 seconds of the sleep, so a pass means the command was stopped
    // and did not end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Command timed out after 1s: `" + command.substr(0, 80) + (command.size() > 80 ? "..." : "") +
                             "`\nThe command did not complete within the timeout. Try a shorter operation, a more "
                             "specific path, or increase the timeout parameter.");
    std::ifstream f(marker);
    pid_t grandchild = 0;
    f >> grandchild;
    // If the marker is missing or empty the id stays 0. There is no /proc/0, so the loop below
    // would then wrongly count the process as gone.
    ASSERT_GT(grandchild, 0);
    // The background sleep was in the group: it is gone (or a zombie being
    // reaped by init) within a short while.
    bool gone = false;
    // Polls for up to 200 times 25 ms, about five seconds, as the kill and the reaping do not
    // finish at a fixed moment.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string line;
        // The stat line holds the program name in brackets followed by the state letter, so \")
        // Z\" marks a zombie. A file that cannot be read means that the process no longer exists.
        gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(gone) << "the sleep outlived the time-out";
}

TEST_F(ShellExec, TimeOutTextShowsAtMostEightyBytes) {
    // The start is 10 bytes long and 70 more make 80. The # turns the filler into a shell comment,
    // so the command only sleeps, and its 5 seconds outlast the time-out of 1.
    const std::string exact = "sleep 5 # " + std::string(80 - 10, 'x');
    ASSERT_EQ(exact.size(), 80u);
    auto r = exec({{"command", exact}, {"timeout", 1}});
    EXPECT_NE(r.content.find("`" + exact + "`"), std::string::npos);
    // One byte more, 81 in all, is cut back to the same 80 bytes and gets the dots.
    r = exec({{"command", exact + "y"}, {"timeout", 1}});
    EXPECT_NE(r.content.find("`" + exact + "...`"), std::string::npos);
}

TEST_F(ShellExec, CancellationKillsTheChild) {
    // run() blocks this thread until the child ends, so the cancel has to come from another one.
    // The short wait gives the child time to start.
    std::thread stopper([this] {
        std::this_thread::sleep_for(300ms);
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto r = run("sleep 30");
    // The thread must be joined before it goes out of scope; destroying a std::thread that is
    // still joinable ends the whole program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_TRUE(r.is_error);
}

TEST_F(ShellExec, StdinIsDevNull) {
    // /dev/null is at its end from the start, so read fails at once with code 1 and leaves the
    // variable empty: \"got:\", nothing, \":1\". The time-out bounds the test should read wait for
    // input after all.
    auto r = exec({{"command", "read line; echo \"got:$line:$?\""}, {"timeout", 20}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "got::1\n");
}

TEST_F(ShellExec, EnvironmentIsFiltered) {
    env.set("LD_PRELOAD", "/nonexistent/evil.so");
    env.set("BASH_ENV", "/nonexistent/env.sh");
    env.set("ORVO_SHELL_TEST_KEPT", "kept");
    // The form ${NAME-unset} prints \"unset\" only for a variable that does not exist. One that
    // was merely emptied would show as [], so this checks that both were removed.
    auto r = run("echo \"[${LD_PRELOAD-unset}][${BASH_ENV-unset}][$ORVO_SHELL_TEST_KEPT]\"");
    EXPECT_EQ(r.content, "[unset][unset][kept]\n");
}

TEST_F(ShellExec, OutputPastTheLimitIsCutAndSaved) {
    // Exactly 50,000 bytes come back whole.
    auto r = run("head -c 50000 /dev/zero | tr '\\0' a");
    EXPECT_EQ(r.content, std::string(50000, 'a'));
    // Output exactly at the limit must not be saved: the folder is either absent or empty.
    EXPECT_FALSE(fs::exists(tmp.path() / "data" / "shell_output") &&
                 !fs::is_empty(tmp.path() / "data" / "shell_output"));

    // 49,999 ASCII bytes then "é" (2 bytes) straddling byte 50,000, then more.
    r = run("head -c 49999 /dev/zero | tr '\\0' b; printf '\\xc3\\xa9'; seq 1 3");
    ASSERT_FALSE(r.is_error);
    // The two bytes of the é and the six of \"1\\n2\\n3\\n\" bring the total to 50,007.
    const std::size_t full = 49999 + 2 + 6;
    const std::string head = std::string(49999, 'b');
    // A cut at byte 50,000 would split the é, so the shown part stops before it, at 49,999 bytes.
    ASSERT_TRUE(r.content.starts_with(head + "\n\n--- Full output (")) << r.content.substr(49990, 200);
    const auto dir = tmp.path() / "data" / "shell_output";
    ASSERT_TRUE(fs::is_directory(dir));
    // Command output may hold private text, so the folder is open to its owner alone (0700) and so
    // is the file (0600).
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::path saved;
    // The earlier command saved nothing, so the folder holds one file and the loop ends with its
    // path.
    for (const auto& e : fs::directory_iterator(dir)) saved = e.path();
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved.filename().string().starts_with("cmd_"));
    EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto text = core::read_file(saved);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), full);
    EXPECT_EQ(*text, head + "\xC3\xA9" + "1\n2\n3\n");
    // The \"chars\" in the notice are bytes, 50,007 here. The three lines are the three newlines
    // of seq; the long run of b shares the first line with the é and the 1.
    EXPECT_EQ(r.content, head + "\n\n--- Full output (" + std::to_string(full) +
                             " chars, 3 lines) saved to: " + saved.string() +
                             "\nRead sections with: os(resource: \"file\", action: \"read\", path: \"" +
                             saved.string() + "\", offset: N, limit: M)");
}

TEST_F(ShellExec, SavingRemovesOldFilesAndFailureSaysSo) {
    const auto dir = tmp.path() / "data" / "shell_output";
    fs::create_directories(dir);
    const auto old_file = dir / "cmd_old.txt";
    const auto fresh_file = dir / "cmd_fresh.txt";
    std::ofstream(old_file) << "old";
    std::ofstream(fresh_file) << "fresh";
    // Eight days is past the age at which saved files are removed. Saving a new text does the
    // clean-up, and the file written just now has to survive it.
    fs::last_write_time(old_file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    auto saved = save_shell_output(dir, "text");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(fresh_file));

    // Without a place to save, the notice says what was removed.
    env.set("ORVO_HOME", (tmp.write("work/not-a-dir", "x")).string());
    const std::string cut = cut_and_save_output(std::string(60000, 'z'));
    // The size removed is rounded down: 60,000 less 50,000 is 10,000 bytes, or 9.77 KiB, shown as
    // 9KB.
    EXPECT_EQ(cut, std::string(50000, 'z') +
                       "\n... [output truncated — showing first 50000 of 60000 chars, 9KB removed. Use grep to search "
                       "for specific content, or pipe through head/tail.]");
}

TEST_F(ShellExec, ForegroundCaptureIsBounded) {
    // 9,437,184 bytes are 9 MiB, one more than is kept. The command still ends normally, so output
    // past the limit is dropped without stopping or failing the child.
    auto r = run("head -c 9437184 /dev/zero | tr '\\0' c; echo done >&2");
    ASSERT_FALSE(r.is_error);
    EXPECT_NE(r.content.find("\n\n--- Full output ("), std::string::npos) << r.content.substr(50000, 300);
    // The saved file holds the 8 MiB kept, the notice and standard error.
    fs::path saved;
    for (const auto& e : fs::directory_iterator(tmp.path() / "data" / "shell_output")) saved = e.path();
    auto text = core::read_file(saved);
    ASSERT_TRUE(text);
    // The notice stands between the two streams, and standard error is kept although standard
    // output hit its limit.
    EXPECT_NE(text->find("[standard output past 8 MiB was not kept]\nSTDERR:\ndone\n"), std::string::npos);
}

TEST_F(ShellExec, ProducedDocumentIsNamed) {
    tmp.write("work/draft.pdf", "%PDF-1.4");
    fs::create_directories(tmp.path() / "work" / "out");
    // Both paths are relative, so the document has to be found from cwd and not from the test's
    // own folder; the answer is the full path.
    auto r = exec({{"command", "cp draft.pdf out/report.pdf"}, {"cwd", work()}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.image_url.value_or(""), work() + "/out/report.pdf");
    // With its time set an hour back, the report is older than the next command. Being named by ls
    // is then not enough to count as produced.
    fs::last_write_time(tmp.path() / "work" / "out" / "report.pdf",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    r = exec({{"command", "ls out/report.pdf"}, {"cwd", work()}});
    EXPECT_FALSE(r.image_url);
    // Quotes and backslashes join text into one word and are dropped, and everything from the # on
    // is a comment. An unclosed quote, checked next, gives no list at all.
    EXPECT_EQ(split_shell_words("a 'b c' \"d \\\" e\" f\\ g # note").value(),
              (std::vector<std::string>{"a", "b c", "d \" e", "f g"}));
    EXPECT_FALSE(split_shell_words("echo 'open"));
}

TEST_F(ShellExec, BashThatCannotStartIsNamed) {
    // The folder does not exist, so bash cannot be found through PATH. The failure must name bash
    // itself, not the user's command.
    env.set("PATH", (tmp.path() / "empty").string());
    auto r = run("echo hi");
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Command not found: bash")) << r.content;
    EXPECT_TRUE(r.content.ends_with(". Do NOT attempt to install software without asking the user first."));
}

}  // namespace
}  // namespace orvo::tools::os
