#include "core/process.h"

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <optional>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/env.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::core {
namespace {

std::filesystem::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    auto p = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
}

ProcessOptions sh(const std::string& command) {
    ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", command};
    return o;
}

TEST(Process, CapturesOutputAndExitStatus) {
    auto r = run_process(sh("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->exited_ok());
    EXPECT_EQ(r->stdout_text, "out");
    EXPECT_EQ(r->stderr_text, "err");
    EXPECT_FALSE(r->timed_out);
}

TEST(Process, DrainsLargeOutputWhileWaiting) {
    // Far more than a pipe holds: a runner that reads only after exit
    // would never see the child finish.
    auto o = sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2");
    o.timeout = std::chrono::seconds(60);
    o.max_output_bytes = 1000;
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exited_ok());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->stdout_text.size(), 1000u);
    EXPECT_TRUE(r->stdout_truncated);
    EXPECT_EQ(r->stderr_text.size(), 1000u);
    EXPECT_TRUE(r->stderr_truncated);
}

// True once `pid` is gone or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.empty() || line.find(") Z") != std::string::npos;
}

TEST(Process, TimeOutKillsTheWholeGroup) {
    test::TempDir dir;
    auto marker = dir / "grandchild-survived";
    auto pid_file = dir / "grandchild";
    // The grandchild would write the marker long after the parent is killed.
    auto o = sh("(sleep 60; touch '" + marker.string() + "') & echo $! > '" + pid_file.string() + "'; sleep 60");
    o.timeout = std::chrono::seconds(2);
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code);
    EXPECT_EQ(r->term_signal, SIGKILL);
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0) << "the shell did not start its background job in time";
    // The kill went to the group: the grandchild ends as well (reaped by init).
    EXPECT_TRUE(orvo::test::eventually([&] { return ended(grandchild); }, std::chrono::seconds(30),
                                       std::chrono::milliseconds(10)));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, CancellationStopsTheChild) {
    auto o = sh("sleep 60");
    CancellationToken token;
    token.cancel();
    o.cancel = token;
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->term_signal, SIGKILL);
}

TEST(Process, ChildGetsOnlyTheGivenEnvironment) {
    auto o = sh("env");
    o.env = std::map<std::string, std::string>{{"ONLY_THIS", "1"}, {"PATH", "/usr/bin:/bin"}};
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_NE(r->stdout_text.find("ONLY_THIS=1\n"), std::string::npos);
    EXPECT_EQ(r->stdout_text.find("HOME="), std::string::npos);
}

TEST(Process, DefaultEnvironmentLeavesSecretsOut) {
    ::setenv("ORVO_TEST_SECRET_TOKEN", "s3cr3t", 1);
    ::setenv("LC_ORVO_TEST", "kept", 1);
    auto r = run_process(sh("env"));
    ::unsetenv("ORVO_TEST_SECRET_TOKEN");
    ::unsetenv("LC_ORVO_TEST");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text.find("s3cr3t"), std::string::npos);
    EXPECT_NE(r->stdout_text.find("LC_ORVO_TEST=kept"), std::string::npos);
}

TEST(Process, NoDescriptorOfOursLeaksIntoTheChild) {
    // A descriptor opened without close-on-exec, as Asio's sockets are.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    auto r = run_process(sh("ls /proc/self/fd"));
    ::close(fd);
    ASSERT_TRUE(r);
    // 0, 1, 2 and the descriptor ls itself opens to read the folder.
    std::istringstream lines(r->stdout_text);
    std::string line;
    std::vector<int> fds;
    while (std::getline(lines, line)) fds.push_back(std::stoi(line));
    // Had ours been inherited, the folder read would have taken the next
    // number up.
    EXPECT_LE(fds.size(), 4u) << r->stdout_text;
    for (int f : fds) EXPECT_LE(f, 3) << "inherited fd " << f;
}

// The "SigBlk:", "SigIgn:" or "SigCgt:" mask of /proc/self/status as the
// child printed it.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name, 0) == 0) {
            auto v = line.substr(name.size());
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    }
    return "missing";
}

TEST(Process, ChildStartsWithDefaultSignalsInAGroupOfItsOwn) {
    // Ours: SIGPIPE ignored, a handler on SIGUSR2, SIGUSR1 and SIGTERM blocked
    // on this thread. None of it reaches the child.
    struct sigaction ign{}, handler{}, old_pipe{}, old_usr2{};
    ign.sa_handler = SIG_IGN;
    handler.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, &handler, &old_usr2), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    // cat's own status: the shell's exec leaves what it was given.
    auto r = run_process(sh("exec cat /proc/self/status"));
    auto group = run_process(sh("exec cat /proc/self/stat"));
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ASSERT_TRUE(r && group);
    EXPECT_EQ(status_field(r->stdout_text, "SigBlk:"), "0000000000000000");
    EXPECT_EQ(status_field(r->stdout_text, "SigIgn:"), "0000000000000000");
    EXPECT_EQ(status_field(r->stdout_text, "SigCgt:"), "0000000000000000");
    // /proc/self/stat: pid (comm) state ppid pgrp ...
    std::istringstream stat(group->stdout_text.substr(group->stdout_text.rfind(')') + 2));
    std::string state, ppid, pgrp;
    stat >> state >> ppid >> pgrp;
    const std::string pid = group->stdout_text.substr(0, group->stdout_text.find(' '));
    EXPECT_EQ(pgrp, pid);
    EXPECT_NE(pgrp, std::to_string(::getpgrp()));
}

TEST(Process, StartsFromManyThreadsAtOnce) {
    // Children started side by side while other threads allocate: each gets
    // its own arguments, streams and exit status.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            std::vector<std::string> v(64, std::string(256, 'x'));
            v.clear();
        }
    });
    constexpr int kThreads = 8, kEach = 15;
    std::vector<std::future<int>> done;
    for (int t = 0; t < kThreads; ++t) {
        done.push_back(std::async(std::launch::async, [t] {
            int good = 0;
            for (int i = 0; i < kEach; ++i) {
                const std::string mark = std::to_string(t) + "-" + std::to_string(i);
                auto o = sh("printf %s \"$1\"; printf e >&2; exit $2");
                o.args.push_back("sh");
                o.args.push_back(mark);
                o.args.push_back(std::to_string(i % 7));
                auto r = run_process(o);
                if (r && r->stdout_text == mark && r->stderr_text == "e" && r->exit_code == i % 7) ++good;
            }
            return good;
        }));
    }
    int good = 0;
    for (auto& f : done) good += f.get();
    stop = true;
    churn.join();
    EXPECT_EQ(good, kThreads * kEach);
}

TEST(Process, AFolderThatCannotBeEnteredIsAStartError) {
    test::TempDir dir;
    auto o = sh("echo should-not-run");
    o.cwd = dir / "missing";
    auto r = run_process(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST(Process, FeedsStandardInputAndChangesFolder) {
    test::TempDir dir;
    auto o = sh("cat; pwd");
    o.stdin_data = std::string("hello\n");
    o.cwd = dir.path();
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "hello\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, StandardInputIsEmptyWhenNotGiven) {
    auto r = run_process(sh("cat"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exited_ok());
    EXPECT_EQ(r->stdout_text, "");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotHurtUs) {
    auto o = sh("exit 0");
    o.stdin_data = std::string(1 << 20, 'x');
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exited_ok());
}

TEST(Process, StartFailuresAreErrors) {
    test::TempDir dir;
    ProcessOptions missing;
    missing.program = dir / "nope";
    auto a = run_process(missing);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), std::errc::no_such_file_or_directory);

    auto plain = dir.write("plain", "#!/bin/sh\necho hi\n");
    ::chmod(plain.c_str(), 0644);
    ProcessOptions not_exec;
    not_exec.program = plain;
    auto b = run_process(not_exec);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), std::errc::permission_denied);

    ProcessOptions bare;
    bare.program = "definitely-not-a-program-orvo";
    EXPECT_FALSE(run_process(bare));
}

TEST(Process, TellsTheCallerTheRunningChildAndWhenItHasBeenReaped) {
    struct Case {
        std::string command;
        std::optional<std::chrono::milliseconds> timeout;
    } cases[] = {{"echo $$; exit 4", std::nullopt}, {"exec sleep 60", std::chrono::milliseconds(300)}};
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, pid_t>> events;
        bool alive_at_spawn = false, gone_at_exit = false;
        auto o = sh(c.command);
        o.timeout = c.timeout;
        o.on_spawned = [&](pid_t pid) {
            events.emplace_back("spawned", pid);
            alive_at_spawn = ::kill(pid, 0) == 0;
        };
        o.on_exited = [&](pid_t pid) {
            events.emplace_back("exited", pid);
            gone_at_exit = ::kill(pid, 0) != 0 && errno == ESRCH;
        };
        auto r = run_process(o);
        ASSERT_TRUE(r) << c.command;
        ASSERT_EQ(events.size(), 2u) << c.command;
        const pid_t pid = events[0].second;
        const std::vector<std::pair<std::string, pid_t>> want = {{"spawned", pid}, {"exited", pid}};
        EXPECT_EQ(events, want) << c.command;
        EXPECT_GT(pid, 0);
        // The shell may not have spoken before the time-out killed it.
        if (!c.timeout) {
            EXPECT_EQ(r->stdout_text, std::to_string(pid) + "\n");
        }
        EXPECT_TRUE(alive_at_spawn) << c.command;
        EXPECT_TRUE(gone_at_exit) << c.command;
    }
    // A program that never ran is not reported.
    ProcessOptions missing;
    missing.program = "/nonexistent/orvo-no-such-program";
    int calls = 0;
    missing.on_spawned = [&](pid_t) { ++calls; };
    missing.on_exited = [&](pid_t) { ++calls; };
    EXPECT_FALSE(run_process(missing));
    EXPECT_EQ(calls, 0);
}

TEST(Process, FindsBareNamesOnTheChildPath) {
    test::TempDir dir;
    script(dir, "bin/hello-orvo", "echo found\n");
    ProcessOptions o;
    o.program = "hello-orvo";
    o.env = std::map<std::string, std::string>{{"PATH", (dir / "bin").string()}};
    auto r = run_process(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "found\n");
}

TEST(Process, FindExecutableSkipsFoldersAndNonExecutables) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "tool");  // a folder of that name
    auto plain = dir.write("b/tool", "x");
    ::chmod(plain.c_str(), 0644);
    auto good = script(dir, "c/tool", "exit 0\n");
    std::string path = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string();
    EXPECT_EQ(find_executable("tool", path), good);
    EXPECT_EQ(find_executable("tool", (dir / "a").string()), std::nullopt);
}

// While the PATH is deferred, a program on its known part is found at once,
// and one only the whole PATH holds is found once it is there.
TEST(Process, FindOnPathLooksAtTheKnownPartFirstAndWaitsOnlyForAMiss) {
    test::TempDir dir;
    auto early = script(dir, "known/early", "exit 0\n");
    auto late = script(dir, "shell/late", "exit 0\n");
    const auto old = env::get("PATH");
    const std::string known = (dir / "known").string();
    std::promise<std::optional<std::string>> whole;
    env::set_deferred("PATH", whole.get_future().share(), known);
    EXPECT_EQ(find_executable_on_path("early"), early);  // the PATH is still coming
    auto waited = std::async(std::launch::async, [] { return find_executable_on_path("late"); });
    whole.set_value(known + ":" + (dir / "shell").string());
    EXPECT_EQ(waited.get(), late);
    EXPECT_EQ(find_executable_on_path("missing"), std::nullopt);
    ASSERT_TRUE(env::set("PATH", old.value_or("")));
}

TEST(Process, ChildrenStartWithTheUsersFileMask) {
    mode_t before = ::umask(077);
    auto ours = run_process(sh("umask"));
    set_child_umask(022);
    auto users = run_process(sh("umask"));
    set_child_umask(before);
    ::umask(before);
    ASSERT_TRUE(ours && users);
    EXPECT_EQ(ours->stdout_text, "0077\n");
    EXPECT_EQ(users->stdout_text, "0022\n");
}

// A run's extra descriptor arrives as 3; nothing else of ours is open there.
TEST(RunProcess, AnExtraDescriptorArrivesAsThree) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    OwnedFd read_end(p[0]), write_end(p[1]);
    ASSERT_EQ(::write(write_end.get(), "from us\n", 8), 8);
    write_end.reset();
    ProcessOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "cat <&3; ls /proc/self/fd | wc -l"};
    o.extra_fds = {read_end.get()};
    auto r = run_process(o);
    ASSERT_TRUE(r) << r.error().message();
    // 0-3, and the one ls opens to list them.
    EXPECT_EQ(r->stdout_text, "from us\n5\n") << r->stderr_text;
}

// Extra descriptors arrive as 3, 4, ... in order, whatever numbers they had
// here; nothing else of ours is open in the child, and standard error can
// be a file of ours.
TEST(SpawnProcess, ExtraDescriptorsAndAGivenStandardError) {
    test::TempDir dir;
    int a[2], b[2];
    ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
    OwnedFd a_read(a[0]), a_write(a[1]), b_read(b[0]), b_write(b[1]);
    OwnedFd log(::open((dir / "err.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(log);
    SpawnOptions o;
    o.program = "/bin/sh";
    // Reads a line from 3, writes it back on 4, lists its descriptors on
    // standard error.
    o.args = {"-c", "read line <&3; echo \"got $line\" >&4; ls /proc/self/fd >&2"};
    o.env = allowlisted_environment();
    o.extra_fds = {a_read.get(), b_write.get()};
    o.stderr_fd = log.get();
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error().message();
    a_read.reset();
    b_write.reset();
    log.reset();
    ASSERT_EQ(::write(a_write.get(), "hi\n", 3), 3);
    a_write.reset();
    std::string out;
    while (read_some(b_read.get(), out, std::chrono::seconds(10)) > 0) {
    }
    EXPECT_EQ(out, "got hi\n");
    auto st = child->wait(std::chrono::seconds(10));
    ASSERT_TRUE(st && *st);
    EXPECT_TRUE((*st)->success());
    EXPECT_FALSE(child->take_stderr());  // no pipe: the file took it
    std::ifstream err(dir / "err.log");
    std::vector<int> fds;
    for (int fd; err >> fd;) fds.push_back(fd);
    std::sort(fds.begin(), fds.end());
    // 0-4, and the one ls opens to list them.
    ASSERT_GE(fds.size(), 5u);
    EXPECT_EQ(std::vector<int>(fds.begin(), fds.begin() + 5), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_LE(fds.size(), 6u);
}

}  // namespace
}  // namespace orvo::core
