// Background sessions with real bash children: start, stdin, poll, log,
// kill and list through the shell router, with their texts; the bounded
// rings, UTF-8 across reads, the 50 finished sessions kept, shutdown, and
// the routing of "shell" calls to the session and process actions.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/os/os_tool.h"
#include "tools/os/safeguard.h"
#include "tools/os/shell_tool.h"
#include "tools/registry.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A pid whose stat line cannot be read counts as gone. So does a zombie: the state letter follows
// the command name in parentheses, so ") Z" marks a process that has ended and waits to be reaped.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
}

using orvo::test::eventually;

class Sessions : public ::testing::Test {
protected:
    // The resource is filled in just when the key is absent, so a test can pass "session",
    // "process" or even "" and have it reach the router as it stands.
    ToolResult call(json input) {
        if (!input.contains("resource")) input["resource"] = "shell";
        return execute_shell(shell, input, cancel);
    }
    // The id is read back from the reply text: "bg-" and eight lower-case hex digits. ASSERT needs
    // a function returning void, so the checks here are EXPECT; a failed start returns an empty id
    // and the test goes on with it.
    std::string start(const std::string& command) {
        auto r = call({{"action", "exec"}, {"command", command}, {"background", true}});
        EXPECT_FALSE(r.is_error) << r.content;
        std::smatch m;
        std::regex id_re("bg-[0-9a-f]{8}");
        EXPECT_TRUE(std::regex_search(r.content, m, id_re)) << r.content;
        return m.empty() ? std::string() : m.str();
    }
    // An id the registry does not know gives false, so waiting on it ends by time-out and not by a
    // null dereference. The tests read logs right after this turns true, so exited() has to mean
    // that the output has been collected as well.
    bool finished(const std::string& id) {
        auto s = shell.registry().get(id);
        return s && s->exited();
    }

    // Declared before shell and therefore destroyed after it: the folder is still there while the
    // sessions that may write into it are torn down.
    test::TempDir tmp;
    ShellTool shell;
    core::CancellationToken cancel;
};

TEST_F(Sessions, QuickCommandReportsItsOutputAtStart) {
    auto r = call({{"action", "exec"}, {"command", "echo hi"}, {"background", true}});
    ASSERT_FALSE(r.is_error);
    std::smatch m;
    // Group 1 is the session id used for the later calls, group 2 the PID that the exact text
    // below repeats.
    ASSERT_TRUE(std::regex_search(r.content, m, std::regex(R"(\*\*(bg-[0-9a-f]{8})\*\* \(PID (\d+)\))")));
    const std::string id = m[1];
    // Under load the echo may still be running at the 100 ms look.
    if (r.content.find("Process completed") != std::string::npos) {
        EXPECT_EQ(r.content, "Background session started: **" + id + "** (PID " + m[2].str() +
                                 ")\n\nCommand: `echo hi`\n\nProcess completed with exit code 0\nOutput:\nhi\n");
    } else {
        EXPECT_TRUE(
            r.content.ends_with("\nProcess running in background. Use shell tool with session resource to manage.\n"));
    }
    // In the "still running" branch the echo may not have written yet, so the log is read after
    // the exit.
    ASSERT_TRUE(eventually([&] { return finished(id); }));
    EXPECT_EQ(call({{"action", "log"}, {"session_id", id}}).content, "hi\n");
}

TEST_F(Sessions, StdinPollLogKillAndList) {
    // cat gives back exactly what it is sent and runs until its input ends, so the session stays
    // alive through the checks and its output is known to the byte.
    const std::string id = start("cat");
    auto s = shell.registry().get(id);
    ASSERT_TRUE(s);
    EXPECT_GT(s->pid(), 0u);
    EXPECT_FALSE(process_gone(static_cast<pid_t>(s->pid())));

    auto r = call({{"action", "poll"}, {"session_id", id}});
    EXPECT_EQ(r.content,
              "Session: " + id + " (PID " + std::to_string(s->pid()) + ")\nStatus: Running\n\n(no new output)");

    // No newline is added to the data: "hello" counts as 5 bytes, and 5 bytes come back.
    r = call({{"action", "write"}, {"session_id", id}, {"data", "hello"}});
    EXPECT_EQ(r.content, "Wrote 5 bytes to session " + id);
    // The wait looks at output() and not at poll, because a poll takes the new output with it.
    // Polling in the loop would use up "hello" before the exact text below could be compared.
    ASSERT_TRUE(eventually([&] { return s->output() == "hello"; }));
    r = call({{"action", "poll"}, {"session_id", id}});
    EXPECT_EQ(r.content,
              "Session: " + id + " (PID " + std::to_string(s->pid()) + ")\nStatus: Running\n\nNew output:\nhello");
    // The poll before this one took the five bytes, so nothing is new although the session still
    // runs.
    r = call({{"action", "poll"}, {"session_id", id}});
    EXPECT_TRUE(r.content.ends_with("Status: Running\n\n(no new output)"));
    // The log is never emptied by polls.
    EXPECT_EQ(call({{"action", "log"}, {"session_id", id}}).content, "hello");

    r = call({{"action", "list"}});
    EXPECT_EQ(r.content, "**Running Sessions:**\n- " + id + " (PID " + std::to_string(s->pid()) + "): `cat`\n");

    r = call({{"action", "kill"}, {"session_id", id}});
    EXPECT_EQ(r.content, "Killed session " + id);
    EXPECT_FALSE(r.is_error);
    // The handle taken before the kill still gives the pid, even though the registry has already
    // forgotten the session. The process may need a moment to go, hence the wait.
    EXPECT_TRUE(eventually([&] { return process_gone(static_cast<pid_t>(s->pid())); }));
    // A killed session is forgotten and not moved to the finished ones: a second kill and a poll
    // do not find it, and the list is empty. A session that ends by itself stays listed, as the
    // next test shows.
    r = call({{"action", "kill"}, {"session_id", id}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Error killing session: session not found: " + id);
    r = call({{"action", "poll"}, {"session_id", id}});
    EXPECT_EQ(r.content, "Session not found: " + id);
    EXPECT_EQ(call({{"action", "list"}}).content, "No active or recent sessions");
}

TEST_F(Sessions, FinishedSessionsKeepTheirCodeAndOutput) {
    // The part before the padding has 35 characters, so the command has 55 and the list must cut
    // it to 50 plus "...". The x's stand behind a "#", so bash ignores them.
    const std::string long_command = "echo done; echo warn >&2; exit 3 # " + std::string(20, 'x');
    ASSERT_GT(long_command.size(), 50u);
    const std::string id = start(long_command);
    ASSERT_TRUE(eventually([&] { return finished(id); }));
    auto s = shell.registry().get(id);
    EXPECT_EQ(s->exit_code(), 3);
    auto r = call({{"action", "poll"}, {"session_id", id}});
    // The two streams are kept apart: stderr follows stdout under its own heading, and the exit
    // code shows in the status.
    EXPECT_EQ(r.content, "Session: " + id + " (PID " + std::to_string(s->pid()) +
                             ")\nStatus: Exited (code 3)\n\nNew output:\ndone\n\nSTDERR:\nwarn\n");
    r = call({{"action", "list"}});
    EXPECT_EQ(r.content,
              "**Recent Finished Sessions:**\n- " + id + " (exit 3): `" + long_command.substr(0, 50) + "...`\n");
    // A finished session can still be polled and listed, but write and kill answer as they do for
    // an unknown id.
    EXPECT_EQ(call({{"action", "write"}, {"session_id", id}, {"data", "x"}}).content,
              "Error writing to session: session not found: " + id);
    EXPECT_EQ(call({{"action", "kill"}, {"session_id", id}}).content,
              "Error killing session: session not found: " + id);

    // Ended by a signal from outside: no exit code.
    const std::string killed = start("sleep 30");
    auto k = shell.registry().get(killed);
    // The signal goes straight to the pid and not through the kill action, which would drop the
    // session from the registry. This way it ends up among the finished ones.
    ASSERT_EQ(::kill(static_cast<pid_t>(k->pid()), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return finished(killed); }));
    // With no exit code to report, exit_code() is empty and the list prints "?" in its place.
    EXPECT_FALSE(shell.registry().get(killed)->exit_code());
    EXPECT_NE(call({{"action", "list"}}).content.find("- " + killed + " (exit ?): `sleep 30`"), std::string::npos);
}

TEST_F(Sessions, Utf8SplitAcrossReadsStaysWhole) {
    // C3 A9 are the two bytes of one character, and the sleep between them makes them arrive in
    // separate reads. Decoding each read by itself would replace both halves. The last byte, FF,
    // cannot occur in UTF-8 and becomes the replacement character EF BF BD. The backslashes are
    // doubled here so that the shell's printf is the one to read the \x escapes.
    const std::string id = start("printf 'a\\xc3'; sleep 0.3; printf '\\xa9b'; printf '\\xff'");
    ASSERT_TRUE(eventually([&] { return finished(id); }));
    EXPECT_EQ(call({{"action", "log"}, {"session_id", id}}).content,
              "a\xC3\xA9"
              "b\xEF\xBF\xBD");
}

TEST_F(Sessions, RingsKeepTheLastMebibyte) {
    // 3145728 bytes of x and the 4 bytes of "END\n" make 3145732. With a ring of 1 MiB, 1048576
    // bytes stay and the notice has to name 2097156 dropped ones.
    const std::string id = start("head -c 3145728 /dev/zero | tr '\\0' x; echo END");
    ASSERT_TRUE(eventually([&] { return finished(id); }, 60s));
    auto s = shell.registry().get(id);
    const std::string log = s->output();
    EXPECT_EQ(log.size(), kSessionRingBytes);
    // The end of the stream survives and the start is dropped, so the last line is still there.
    EXPECT_TRUE(log.ends_with("xxxEND\n"));
    auto r = call({{"action", "log"}, {"session_id", id}});
    EXPECT_TRUE(r.content.starts_with("[" + std::to_string(3145728 + 4 - kSessionRingBytes) +
                                      " earlier bytes were dropped: a session keeps the last 1 MiB of each stream]\n"))
        << r.content.substr(0, 120);
    // Nothing was polled before, so the first poll reports the same loss as the log does.
    r = call({{"action", "poll"}, {"session_id", id}});
    EXPECT_NE(r.content.find("\nNew output:\n[" + std::to_string(3145728 + 4 - kSessionRingBytes) + " earlier bytes"),
              std::string::npos);
    // The 300 bytes leave room for the session header and the notice; the output itself may not
    // exceed one ring.
    EXPECT_LT(r.content.size(), kSessionRingBytes + 300);
}

TEST_F(Sessions, AtMostFiftyFinishedAreKept) {
    std::vector<std::string> ids;
    for (int i = 0; i < 55; ++i) {
        // The registry is called directly here, and each command gives another exit code. 55
        // sessions against 50 kept ones means that five have to go.
        auto started = shell.registry().spawn_background("exit " + std::to_string(i), std::nullopt, {});
        ASSERT_TRUE(started);
        ids.push_back(started->id);
    }
    // Sessions join the finished list as they end, so its contents are final once none is running.
    ASSERT_TRUE(eventually([&] { return shell.registry().list_running().empty(); }, 60s));
    const auto finished_list = shell.registry().list_finished();
    EXPECT_EQ(finished_list.size(), kFinishedSessionsKept);
    std::set<std::string> kept;
    for (const auto& f : finished_list) kept.insert(f.id());
    // The sessions end in no fixed order, so which five were dropped cannot be foretold. The test
    // counts the ids that are missing; an id listed twice among the 50 would push this count above
    // 5.
    std::size_t missing = 0;
    for (const auto& id : ids) missing += kept.count(id) ? 0 : 1;
    EXPECT_EQ(missing, 5u);
}

TEST_F(Sessions, KillAndShutdownEndTheWholeGroup) {
    const auto marker = tmp.path() / "inner.pid";
    // The inner sleep is a child of the bash, not of the test. Its pid goes into the marker file
    // through $!, and "wait" keeps the bash alive so that both processes run when the kill comes.
    const std::string id = start("sleep 30 & echo $! > " + marker.string() + "; wait");
    // The redirection creates the file before echo writes to it, so the size is checked too;
    // otherwise an empty file could be read and inner would stay 0.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    pid_t inner = 0;
    std::ifstream(marker) >> inner;
    ASSERT_GT(inner, 0);
    ASSERT_FALSE(call({{"action", "kill"}, {"session_id", id}}).is_error);
    // Killing the bash alone would leave this sleep running for its 30 seconds, so the signal must
    // reach the whole group.
    EXPECT_TRUE(eventually([&] { return process_gone(inner); }));

    auto a = shell.registry().spawn_background("sleep 30", std::nullopt, {});
    auto b = shell.registry().spawn_background("sleep 30", std::nullopt, {});
    ASSERT_TRUE(a && b);
    // The count covers the sessions still running, a and b; the one killed above is no longer
    // among them.
    EXPECT_EQ(shell.registry().shutdown(), 2u);
    // There is no waiting here: both processes must be gone by the time shutdown() returns.
    EXPECT_TRUE(process_gone(static_cast<pid_t>(a->pid)));
    EXPECT_TRUE(process_gone(static_cast<pid_t>(b->pid)));
    EXPECT_TRUE(shell.registry().list_running().empty());
    // After a shutdown the registry takes no new session, so no child can be started behind it.
    auto refused = shell.registry().spawn_background("true", std::nullopt, {});
    EXPECT_FALSE(refused);
}

TEST_F(Sessions, AFullStdinQueueDoesNotHoldTheRegistry) {
    // sleep does not read its stdin, so what is written piles up until there is no more room.
    const std::string id = start("sleep 30");
    // The test thread watches this count while the writer raises it, hence the atomic. last_error
    // needs no lock, as it is read after the join.
    std::atomic<int> accepted{0};
    std::string last_error;
    std::thread writer([&] {
        // 40 writes of 64 KiB are 2.5 MiB, more than is taken in without a reader, so the loop
        // cannot finish by itself.
        for (int i = 0; i < 40; ++i) {
            auto r = shell.registry().write_stdin(id, std::string(65536, 'w'));
            if (!r) {
                last_error = r.error().message();
                return;
            }
            ++accepted;
        }
    });
    ASSERT_TRUE(eventually([&] { return accepted.load() >= 20; }));
    // The writer waits for room; everything else answers.
    EXPECT_TRUE(shell.registry().get(id));
    EXPECT_EQ(shell.registry().list_running().size(), 1u);
    // The kill also has to wake a writer that waits for room, or the join below would hang until
    // the sleep ends.
    EXPECT_TRUE(shell.registry().kill(id));
    writer.join();
    EXPECT_LT(accepted.load(), 40);
    // Either text is right: a write already waiting when the kill comes sees its channel closed,
    // while one begun afterwards no longer finds the session.
    EXPECT_TRUE(last_error == "write error: channel closed" || last_error == "session not found: " + id) << last_error;
}

TEST_F(Sessions, ActionTexts) {
    EXPECT_EQ(call({{"action", "poll"}}).content, "Error: session_id is required");
    // Actions are matched with their case, so "POLL" is unknown and is quoted as it was typed. The
    // complaint is about the action although no session "bg-1" exists.
    EXPECT_EQ(call({{"resource", "session"}, {"action", "POLL"}, {"session_id", "bg-1"}}).content,
              "Unknown action for session: POLL (valid: list, poll, log, write, kill)");
    EXPECT_EQ(call({{"action", "log"}, {"session_id", "bg-00000000"}}).content, "Session not found: bg-00000000");
    EXPECT_EQ(call({{"action", "write"}, {"session_id", "bg-00000000"}, {"data", "y"}}).content,
              "Error writing to session: session not found: bg-00000000");
    // A working folder that does not exist makes the spawn itself fail. The answer is then an
    // error and carries no session id.
    auto r = call(
        {{"action", "exec"}, {"command", "true"}, {"background", true}, {"cwd", (tmp.path() / "missing").string()}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Failed to start background process: failed to spawn: ")) << r.content;
}

TEST_F(Sessions, ShellRouting) {
    struct Case {
        json input;
        std::string starts;
    };
    // Without a resource, list and a kill with a session_id go to the sessions, while info and a
    // kill without one go to the processes. There a pid of 0 or below counts as missing. An empty
    // resource still reaches the sessions for list, but is refused as unknown for stop.
    const Case cases[] = {
        {{{"action", "list"}}, "No active or recent sessions"},
        {{{"action", "kill"}, {"session_id", "bg-0"}}, "Error killing session: session not found: bg-0"},
        {{{"action", "kill"}}, "Error: pid is required for kill action"},
        {{{"resource", "shell"}, {"action", "kill"}, {"pid", 0}}, "Error: pid is required for kill action"},
        {{{"resource", "shell"}, {"action", "info"}}, "Error: pid is required for info action"},
        {{{"action", "run"}, {"command", "echo x"}},
         "Unknown action for shell: run (valid: exec, list, poll, log, write, kill, info)"},
        {{{"action", "info"}, {"pid", 2147483000}}, "Process 2147483000 not found"},
        {{{"action", "kill"}, {"pid", static_cast<std::int64_t>(::getpid())}},
         "Error: process " + std::to_string(::getpid()) + " cannot be signalled: it is Orvo itself"},
        {{{"resource", "process"}, {"action", "kill"}, {"pid", 0}}, "Error: pid is required for kill action"},
        {{{"resource", "process"}, {"action", "info"}, {"pid", -3}}, "Error: pid is required for info action"},
        {{{"resource", "process"}, {"action", "stop"}}, "Unknown action for process: stop (valid: list, kill, info)"},
        {{{"resource", "process"}}, "invalid input: missing field `action`"},
        {{{"resource", "nope"}, {"action", "list"}}, "Unknown resource: nope (valid: bash, process, session)"},
        {{{"resource", ""}, {"action", "list"}, {"filter", "x"}}, "No active or recent sessions"},
        {{{"resource", ""}, {"action", "stop"}}, "Unknown resource:  (valid: bash, process, session)"},
        {{{"action", "exec"}, {"command", 5}}, "invalid input: invalid type: integer `5`, expected a string"},
        {{{"action", "exec"}, {"timeout", 1.5}, {"command", "true"}}, "invalid input: invalid type: floating point"},
    };
    // No case starts a session. Both list cases, one of them near the end of the table, depend on
    // that when they expect an empty list.
    for (const auto& c : cases) {
        auto r = call(c.input);
        EXPECT_TRUE(r.content.starts_with(c.starts)) << c.input.dump() << " -> " << r.content;
    }
}

TEST_F(Sessions, ProcessActions) {
    // With exec the sleep takes the place of its bash, so the recorded pid belongs to the sleep
    // and the signal sent below hits it directly.
    auto started = shell.registry().spawn_background("exec sleep 30", std::nullopt, {});
    ASSERT_TRUE(started);
    const auto pid = static_cast<std::int64_t>(started->pid);
    auto r = call({{"resource", "process"}, {"action", "info"}, {"pid", pid}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Process Information (PID: " + std::to_string(pid) + ")\n")) << r.content;
    EXPECT_NE(r.content.find("sleep 30"), std::string::npos);

    // The filter ignores case: the process runs as "sleep 30" and is found by "SLEEP 30".
    r = call({{"resource", "process"}, {"action", "list"}, {"filter", "SLEEP 30"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_NE(r.content.find("PID"), std::string::npos);  // the header line stays
    EXPECT_NE(r.content.find("sleep 30"), std::string::npos);
    r = call({{"resource", "process"}, {"action", "list"}, {"filter", "orvo-no-such-process-name"}});
    EXPECT_EQ(r.content, "No processes found matching: orvo-no-such-process-name");

    // Through "shell": kill with a pid is the process action.
    r = call({{"action", "kill"}, {"pid", pid}, {"signal", "SIGKILL"}});
    EXPECT_EQ(r.content, "Sent SIGKILL to process " + std::to_string(pid));
    EXPECT_TRUE(eventually([&] { return process_gone(static_cast<pid_t>(pid)); }));
    r = call({{"resource", "process"}, {"action", "kill"}, {"pid", pid}, {"signal", "SIG"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Error killing process " + std::to_string(pid) + ": ")) << r.content;
}

// A line written to a running shell is judged as a command before the
// registry hands it over: a refused one never reaches the shell.
TEST(SessionWrites, AreJudgedLikeCommandsBeforeTheyReachTheShell) {
    test::TempDir tmp;
    auto registry = ToolRegistry::create();
    // The safeguard is asked by the registry's execute_tool. The Sessions tests call execute_shell
    // directly and so do not pass through it.
    registry->set_safeguard(make_tool_safeguard());
    registry->register_tool(make_os_tool());
    auto run = [&](json input) { return execute_tool(*registry, "os", std::move(input), new_tool_context()); };
    // This bash takes its commands from stdin, so a written line runs as soon as its newline
    // arrives.
    auto started = run({{"resource", "shell"}, {"action", "exec"}, {"command", "bash"}, {"background", true}});
    ASSERT_FALSE(started.is_error) << started.content;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started.content, m, std::regex("bg-[0-9a-f]{8}"))) << started.content;
    const std::string id = m.str();
    const fs::path refused = tmp.path() / "refused";
    const fs::path written = tmp.path() / "written";
    auto write = [&](const std::string& data) {
        return run({{"resource", "shell"}, {"action", "write"}, {"session_id", id}, {"data", data}});
    };
    // The touch behind the refused command is the trace: if the line got through, the file would
    // appear even where sudo itself fails.
    auto r = write("sudo -n true; touch '" + refused.string() + "'\n");
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("BLOCKED: sudo is not permitted.")) << r.content;
    r = write("rm -r -f / ; touch '" + refused.string() + "'\n");
    EXPECT_TRUE(r.content.starts_with("BLOCKED: cannot delete root filesystem")) << r.content;
    r = write("touch '" + written.string() + "'\n");
    EXPECT_FALSE(r.is_error) << r.content;
    // The permitted line is written last, and the shell runs its input in order. Once this file
    // exists, an earlier line that had got through would have run too, which is what makes the
    // missing "refused" file below mean something.
    EXPECT_TRUE(eventually([&] { return fs::exists(written); }));
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(run({{"resource", "shell"}, {"action", "kill"}, {"session_id", id}}).is_error);
}

}  // namespace
}  // namespace orvo::tools::os
