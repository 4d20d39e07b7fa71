/*
 * Checks how plugin processes are chosen for killing and which signal ends them. The first three
 * tests feed fixed strings to the matching, orphan and parsing functions; the later ones start
 * real processes and watch how they die. The registry of children is state shared by the whole
 * test process, so registrations are undone before a test ends, and the kill-all and shutdown
 * tests count on finding nothing else in it. Children that ignore SIGTERM prove the step up to
 * SIGKILL, and the status read through wait tells which of the two signals did the work.
 */
#include "qapp/child_guard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "qapp/process_table.h"
#include "support/detached_process.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::qapp::test {
namespace {

using namespace std::chrono_literals;
using orvo::test::eventually;
using orvo::test::process_gone;

// The handle moves to the caller, who needs it for the pid, the group signal and the wait. A test
// that wants a variable such as ORVO_DATA_DIR in the child has to pass a whole environment in
// place of the allowlisted default.
core::ChildProcess start(const std::filesystem::path& program, std::vector<std::string> args,
                         std::map<std::string, std::string> env = core::allowlisted_environment()) {
    auto child = core::spawn_process({.program = program, .args = std::move(args), .env = std::move(env)});
    EXPECT_TRUE(child) << child.error().message();
    return std::move(*child);
}

// A match needs the path at byte 0 of the command, followed by the end of the string or by white
// space. The path itself may hold spaces, so cutting the command at its first space would lose
// "/Application Support/p/tool --x".
TEST(ChildGuard, CommandMatchesTheBinaryOnlyAsAWholeFirstWord) {
    struct Case {
        std::string command;
        std::string path;
        bool matches;
    };
    // White space is judged by decoded character, not by byte: U+00A0 and U+3000 end the word,
    // while C3 A9 (the letter é) and the stray byte FF continue it and so name another file.
    const std::vector<Case> cases = {
        {"/opt/p/bin/tool", "/opt/p/bin/tool", true},
        {"/opt/p/bin/tool --serve", "/opt/p/bin/tool", true},
        {"/opt/p/bin/tool\t-x", "/opt/p/bin/tool", true},
        {"/opt/p/bin/tool\xc2\xa0x", "/opt/p/bin/tool", true},       // U+00A0
        {"/opt/p/bin/tool\xe3\x80\x80x", "/opt/p/bin/tool", true},   // U+3000
        {"/opt/p/bin/tool2", "/opt/p/bin/tool", false},
        {"/opt/p/bin/tool.sh", "/opt/p/bin/tool", false},
        {"/x/opt/p/bin/tool", "/opt/p/bin/tool", false},
        {"tool", "/opt/p/bin/tool", false},
        {"/opt/p/bin/tool\xc3\xa9", "/opt/p/bin/tool", false},
        {"/opt/p/bin/tool\xff", "/opt/p/bin/tool", false},
        {"/opt/P/bin/tool", "/opt/p/bin/tool", false},
        {"/Application Support/p/tool --x", "/Application Support/p/tool", true},
        {"/Application Support/p/toolx", "/Application Support/p/tool", false},
    };
    for (const auto& c : cases) EXPECT_EQ(command_matches_binary(c.command, c.path), c.matches) << c.command;
}

// Two conditions must hold together: the command lies under one of the four plugin and agent
// folders, and the parent shows that the process was left behind. The second holds for parent 1,
// or for a parent that is not this program when the process names our appdata folder in its
// environment.
TEST(ChildGuard, OrphanRules) {
    // The space in this folder makes each expected orphan fail if the command is split at white
    // space before the folders are compared.
    const std::filesystem::path data = "/home/u/Application Support/Orvo";
    const std::string appdata = data.string() + "/appdata/plugins/p";
    struct Case {
        std::string command;
        pid_t ppid;
        bool parent_is_orvo;
        std::optional<std::string> data_dir_env;
        bool orphan;
    };
    const std::string d = data.string();
    // Folder comparisons go by whole path components. "user/pluginsx" and "appdatax/p" share a
    // textual prefix with a real folder and still fail, whereas the appdata folder itself passes
    // as well as what lies below it. The data folder alone is too high up to count.
    const std::vector<Case> cases = {
        {d + "/user/plugins/p/bin/tool", 1, false, std::nullopt, true},
        {d + "/user/agents/a/app --x", 1, false, std::nullopt, true},
        {d + "/orvo/plugins/p/1.0.0/tool", 1, false, std::nullopt, true},
        {d + "/orvo/agents/a/bin/app", 1, false, std::nullopt, true},
        // Elsewhere, or beside the folders.
        {"/usr/bin/sleep 60", 1, false, std::nullopt, false},
        {d + "/user/pluginsx/p/tool", 1, false, std::nullopt, false},
        {d + "/user/tools/p/tool", 1, false, std::nullopt, false},
        {d + "x/user/plugins/p/tool", 1, false, std::nullopt, false},
        {"/other" + d + "/user/plugins/p/tool", 1, false, std::nullopt, false},
        // A parent that still runs.
        {d + "/user/plugins/p/tool", 4242, false, std::nullopt, false},
        {d + "/user/plugins/p/tool", 4242, true, appdata, false},
        // Adopted by a subreaper: only with our data folder in its environment.
        {d + "/user/plugins/p/tool", 4242, false, appdata, true},
        {d + "/user/plugins/p/tool", 4242, false, d + "/appdata", true},
        {d + "/user/plugins/p/tool", 4242, false, d + "/appdatax/p", false},
        {d + "/user/plugins/p/tool", 4242, false, d, false},
        {d + "/user/plugins/p/tool", 4242, false, "/elsewhere/appdata/plugins/p", false},
    };
    for (const auto& c : cases) {
        OrphanCandidate p{.ppid = c.ppid, .command = c.command, .parent_is_orvo = c.parent_is_orvo,
                          .orvo_data_dir = c.data_dir_env};
        EXPECT_EQ(is_startup_orphan(p, data), c.orphan) << c.command << " ppid " << c.ppid;
    }
    // A trailing separator on the data folder changes nothing.
    EXPECT_TRUE(is_startup_orphan({.ppid = 1, .command = d + "/user/plugins/p/tool"}, d + "/"));
}

TEST(ChildGuard, ProcParsing) {
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last ")": here the name is "a) (b c", then come state S, parent 7 and group 42. The
    // start time is field 22 of the line, 98765.
    auto s = parse_proc_stat("42 (a) (b c) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765 1000 10\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ppid, 7);
    EXPECT_EQ(s->pgrp, 42);
    EXPECT_EQ(s->start_time, 98765u);
    EXPECT_EQ(s->state, 'S');
    // Refused in turn: an empty line, one that ends before the start time, a name without
    // parentheses, a parent that is no number, a negative parent and a negative group. The -1
    // further along is no reason to refuse, as the accepted line above has it too.
    EXPECT_FALSE(parse_proc_stat(""));
    EXPECT_FALSE(parse_proc_stat("42 (a) S 7 42"));
    EXPECT_FALSE(parse_proc_stat("42 a S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765"));
    EXPECT_FALSE(parse_proc_stat("42 (a) S x 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765"));
    EXPECT_FALSE(parse_proc_stat("42 (a) S -1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765"));
    EXPECT_FALSE(parse_proc_stat("42 (a) S 7 -42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765"));

    // The length 18 is given because a plain literal would stop at the first NUL. Each NUL between
    // arguments becomes a space and the last one leaves nothing behind; the argument "b c" can
    // then no longer be told from two arguments.
    EXPECT_EQ(command_from_cmdline(std::string("/bin/tool\0--a\0b c\0", 18)), "/bin/tool --a b c");
    EXPECT_EQ(command_from_cmdline(""), "");
    // A byte that is not valid UTF-8 turns into U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(command_from_cmdline("/bin/\xfftool"), "/bin/\xef\xbf\xbdtool");

    // ORVO_DATA_DIRX stands before the wanted entry, so a lookup by prefix would return "no".
    // Taking one off sizeof drops the literal's own NUL, which leaves "B=" as a last entry without
    // a terminator.
    constexpr char kEnviron[] = "A=1\0ORVO_DATA_DIRX=no\0ORVO_DATA_DIR=/d/appdata\0B=";
    const std::string env(kEnviron, sizeof kEnviron - 1);
    EXPECT_EQ(environ_value(env, "ORVO_DATA_DIR"), "/d/appdata");
    // A variable set to nothing gives an empty string, and one that is absent gives nullopt;
    // callers can tell the two apart.
    EXPECT_EQ(environ_value(env, "B"), "");
    EXPECT_EQ(environ_value(env, "C"), std::nullopt);
    EXPECT_EQ(environ_value(env, "A=1"), std::nullopt);
}

TEST(ChildGuard, RegistryHoldsEachRunningChildOnce) {
    // The lists are sorted before they are compared, so the test does not depend on the order in
    // which the registry returns its pids.
    auto sorted = [] {
        auto ids = registered_plugin_children();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const auto before = sorted();
    // Pid 0 is no child: kill(2) reads it as the caller's own process group, so it must not enter
    // a list whose entries get signalled.
    register_plugin_child(0);
    unregister_plugin_child(0);
    EXPECT_EQ(sorted(), before);
    auto child = start("/bin/sleep", {"61"});
    register_plugin_child(child.pid());
    // Registering a pid again adds no second entry, and unregistering one that has already left
    // changes nothing.
    register_plugin_child(child.pid());
    auto ids = registered_plugin_children();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), child.pid()), 1);
    unregister_plugin_child(child.pid());
    unregister_plugin_child(child.pid());
    EXPECT_EQ(sorted(), before);
    {
        PluginChildRegistration guard(child.pid());
        ids = registered_plugin_children();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), child.pid()), 1);
        // The move hands the registration over. Both guards end at the brace below, and together
        // they must leave the registry as it was before.
        PluginChildRegistration moved(std::move(guard));
    }
    EXPECT_EQ(sorted(), before);
    child.signal_group(SIGKILL);
    // The wait has to come before the next registration: until it is reaped, a killed child still
    // holds its pid as a zombie.
    ASSERT_TRUE(child.wait());
    // A process that is gone is not registered.
    register_plugin_child(child.pid());
    EXPECT_EQ(sorted(), before);
}

TEST(ChildGuard, KillAllEndsEachChildWithItsGroupAndKeepsTheRegistry) {
    // The counts below are absolute, so a pid left by an earlier test would spoil them; the test
    // stops here in that case.
    ASSERT_TRUE(registered_plugin_children().empty());
    EXPECT_EQ(kill_all_plugin_children(), 0u);
    orvo::test::TempDir dir;
    const auto pid_file = dir / "grandchild";
    // A shell that ignores SIGTERM and started a sleep of its own.
    auto stubborn = start("/bin/sh", {"-c", "trap '' TERM; /bin/sleep 61 & echo $! > '" + pid_file.string() + "'; wait"});
    auto plain = start("/bin/sleep", {"62"});
    // The script sets its trap before it writes the file, so a filled file proves that SIGTERM is
    // already ignored. Killing earlier could end the shell by SIGTERM and fail the SIGKILL check.
    ASSERT_TRUE(eventually([&] { return !orvo::test::read_file(pid_file).empty(); }, 10s));
    const pid_t grandchild = std::stoi(orvo::test::read_file(pid_file));
    PluginChildRegistration a(stubborn.pid()), b(plain.pid());

    // Two registered children are counted; the shell's own sleep dies with its group but adds
    // nothing to the number.
    EXPECT_EQ(kill_all_plugin_children(), 2u);
    auto s1 = stubborn.wait(10s);
    auto s2 = plain.wait(10s);
    ASSERT_TRUE(s1 && *s1);
    ASSERT_TRUE(s2 && *s2);
    EXPECT_EQ((*s1)->term_signal, SIGKILL);
    EXPECT_EQ((*s2)->term_signal, SIGTERM);
    // The sleep inherited the ignored SIGTERM from its shell, so only a SIGKILL to the whole group
    // ends it. It is not a child of this process and cannot be waited for, hence the polling.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }, 10s)) << "the child's own child survived";
    // Killing does not unregister: both pids stay listed until the guards a and b end.
    auto ids = registered_plugin_children();
    EXPECT_EQ(ids.size(), 2u);
}

TEST(ChildGuard, ShutdownLogsTheSignalAndTheChildren) {
    orvo::test::LogCapture logs;
    auto child = start("/bin/sleep", {"61"});
    {
        PluginChildRegistration guard(child.pid());
        // The name passed in is only reported in the log; the child still dies by SIGTERM, as the
        // check below shows.
        kill_plugin_children_at_shutdown("SIGHUP");
        auto status = child.wait(10s);
        ASSERT_TRUE(status && *status);
        EXPECT_EQ((*status)->term_signal, SIGTERM);
    }
    // With the guard gone nothing is registered, yet the line is still logged, with child_count=0.
    kill_plugin_children_at_shutdown("SIGTERM");
    const std::string text = logs.text();
    EXPECT_NE(text.find("shutdown signal received, killing children signal=SIGHUP child_count=1"), std::string::npos)
        << text;
    EXPECT_NE(text.find("shutdown signal received, killing children signal=SIGTERM child_count=0"), std::string::npos)
        << text;
}

TEST(ChildGuard, ReapExistingForEndsOnlyUnheldCopiesOfThatExecutable) {
    orvo::test::LogCapture logs;
    orvo::test::TempDir dir;
    // Copies in a temporary folder give the executables paths that no other process on the machine
    // runs. The name "tool2" begins with "tool" and would be caught by a prefix match.
    const auto tool = orvo::test::copy_of_sleep(dir / "bin" / "tool");
    const auto other = orvo::test::copy_of_sleep(dir / "bin" / "tool2");
    // An empty path must match no process at all, and a path that nobody runs gives 0 too.
    EXPECT_EQ(reap_existing_for(""), 0u);
    EXPECT_EQ(reap_existing_for(tool), 0u);

    auto earlier = start(tool, {"61"});
    // One that ignores SIGTERM (the disposition survives the exec).
    auto stubborn = start("/bin/sh", {"-c", "trap '' TERM; exec '" + tool.string() + "' 62"});
    auto held = start(tool, {"63"});
    auto unrelated = start(other, {"64"});
    PluginChildRegistration guard(held.pid());
    // Until the exec, the command line starts with /bin/sh and the scan would pass this process
    // over, giving 1 in place of 2.
    ASSERT_TRUE(eventually([&] {
        auto cmd = orvo::test::read_file("/proc/" + std::to_string(stubborn.pid()) + "/cmdline");
        return cmd.starts_with(tool.string());
    }, 10s));

    EXPECT_EQ(reap_existing_for(tool), 2u);
    auto s1 = earlier.wait(10s);
    auto s2 = stubborn.wait(10s);
    ASSERT_TRUE(s1 && *s1);
    ASSERT_TRUE(s2 && *s2);
    EXPECT_EQ((*s1)->term_signal, SIGTERM);
    EXPECT_EQ((*s2)->term_signal, SIGKILL);
    // The held copy runs the same executable and survives only because it is registered; the other
    // one survives because its path differs.
    EXPECT_FALSE(process_gone(held.pid()));
    EXPECT_FALSE(process_gone(unrelated.pid()));
    const std::string text = logs.text();
    EXPECT_NE(text.find("reap_existing_for: killing pre-existing process for binary pid=" +
                        std::to_string(earlier.pid())),
              std::string::npos)
        << text;
}

TEST(ChildGuard, StartupScanKillsOnlyOrphansUnderThePluginFolders) {
    orvo::test::LogCapture logs;
    orvo::test::TempDir data;
    const auto plugin = orvo::test::copy_of_sleep(data / "user" / "plugins" / "sleepy" / "sleep");
    const auto agent = orvo::test::copy_of_sleep(data / "orvo" / "agents" / "a" / "bin" / "app");
    const auto elsewhere = orvo::test::copy_of_sleep(data / "other" / "sleep");
    // As the program starts its plugins: with their data folder named.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "ORVO_DATA_DIR=" + (data / "appdata" / "plugins" / "sleepy").string()};
    // The data folder in the environment matters where a subreaper, not process 1, adopts the
    // detached processes. The bystander carries the same environment, so its path alone must spare
    // it.
    orvo::test::DetachedProcess orphan(plugin, {"61"}, env), orphan2(agent, {"61"}, env),
        bystander(elsewhere, {"61"}, env);
    ASSERT_TRUE(orphan.wait_running());
    ASSERT_TRUE(orphan2.wait_running());
    ASSERT_TRUE(bystander.wait_running());
    // One whose parent (this program) still runs.
    auto live = start(plugin, {"65"}, {{"ORVO_DATA_DIR", (data / "appdata").string()}});
    // The live child has a plugin path and names the data folder, just as an orphan does; its
    // running parent is what keeps it out of the count.
    EXPECT_EQ(reap_startup_orphans(data.path()), 2u);
    EXPECT_TRUE(eventually([&] { return !orphan.running() && !orphan2.running(); }, 10s));
    EXPECT_TRUE(bystander.running());
    EXPECT_FALSE(process_gone(live.pid()));
    const std::string text = logs.text();
    // The logged text is the full command line, so the argument 61 follows the path inside the
    // quotes.
    EXPECT_NE(text.find("startup: killing orphan plugin process orphan_pid=" + std::to_string(orphan.pid()) +
                        " exe=\"" + plugin.string() + " 61\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("startup orphan cleanup complete orphans_killed=2"), std::string::npos) << text;

    // Nothing left: no summary line.
    EXPECT_EQ(reap_startup_orphans(data.path()), 0u);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "startup orphan cleanup complete"), 1u);
}

}  // namespace
}  // namespace orvo::qapp::test
