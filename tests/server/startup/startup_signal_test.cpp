// A termination signal while the start-up still runs: the program ends at
// once with code 0, and the children the guard holds end with it, each
// signal logged as the ordered shutdown logs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/eventually.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using namespace std::chrono_literals;

// The held program, its output in a file of the test's.
class HeldStartup {
public:
    // The arguments are taken by value, because posix_spawn wants writable char pointers and the
    // strings must live until it returns.
    explicit HeldStartup(const std::filesystem::path& out, std::vector<std::string> args = {}) : out_(out) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Done after the file is opened as descriptor 1, so error output goes to the same file at
        // the same offset. The tests compare positions in that text, which needs both streams in
        // one sequence.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv{const_cast<char*>(ORVO_STARTUP_WAIT_PROGRAM)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // On failure pid_ is set to -1, which the tests catch with their pid check. The destructor
        // skips it too, as kill with -1 would signal every process it may reach.
        if (posix_spawn(&pid_, ORVO_STARTUP_WAIT_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HeldStartup() {
        // Once status_ is set the process has been reaped and its number may belong to another
        // one, so it must not be signalled again. Otherwise it is killed and waited for, which
        // leaves no zombie behind.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return orvo::test::read_file(out_); }
    // The child it reported, once it did.
    std::optional<pid_t> child() const {
        const auto text = output();
        const auto at = text.find("child ");
        // Waits for the line break as well, so a number still being written isn't cut short:
        // "child 12" could be the start of "child 1234".
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return std::nullopt;
        return static_cast<pid_t>(std::stoi(text.substr(at + 6)));
    }
    // The waitpid status once it ended.
    std::optional<int> wait_exit() {
        orvo::test::eventually(
            [&] {
                int status = 0;
                // WNOHANG makes each try return at once, so a program that never ends gives an
                // empty result after 20 seconds instead of a hang. The status can be collected
                // just once and is therefore kept.
                if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            20s);
        return status_;
    }

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(StartupSignal, EndsTheProgramAndTheChildrenTheGuardHolds) {
    orvo::test::TempDir dir;
    // SIGINT is reported as Ctrl+C when it is received but by its own name when the children are
    // killed, so the two texts are listed separately.
    for (auto [sig, name, received] : {std::tuple{SIGTERM, "SIGTERM", "received SIGTERM"},
                                       {SIGINT, "SIGINT", "received Ctrl+C"},
                                       {SIGHUP, "SIGHUP", "received SIGHUP"}}) {
        SCOPED_TRACE(name);
        // Each signal gets its own file, so lines from an earlier round can't satisfy the checks.
        HeldStartup program(dir.path() / (std::string(name) + ".out"));
        ASSERT_GT(program.pid(), 0);
        std::optional<pid_t> child;
        // Once the child is reported, the program has got far enough for the signal to find it.
        ASSERT_TRUE(orvo::test::eventually([&] { return (child = program.child()).has_value(); }, 20s))
            << program.output();
        // Without this, a child that had already died by itself would pass the check that it ended
        // with the program.
        ASSERT_FALSE(orvo::test::process_gone(*child));

        ::kill(program.pid(), sig);
        auto status = program.wait_exit();
        ASSERT_TRUE(status) << program.output();
        // Tells a program that exited with code 0 from one that the signal itself killed.
        ASSERT_TRUE(WIFEXITED(*status)) << program.output();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << program.output();
        // The child belongs to the program, not to this test, so it can't be waited for with
        // waitpid and is polled instead.
        EXPECT_TRUE(orvo::test::eventually([&] { return orvo::test::process_gone(*child); }, 10s))
            << "child " << *child << " outlived the program\n"
            << program.output();
        const auto text = program.output();
        const auto got = text.find(received);
        const auto killing =
            text.find(std::string("shutdown signal received, killing children signal=") + name + " child_count=1");
        const auto ended = text.find("terminated during start-up");
        ASSERT_NE(got, std::string::npos) << text;
        ASSERT_NE(killing, std::string::npos) << text;
        ASSERT_NE(ended, std::string::npos) << text;
        EXPECT_LT(got, killing) << text;
        EXPECT_LT(killing, ended) << text;
    }
}

// No signal of the process waits to be taken (its watch thread took it).
bool no_signal_pending(pid_t pid) {
    // The kernel lists pending signals as masks of 16 hex digits, SigPnd for the thread and ShdPnd
    // for the whole process. A waiting SIGTERM, number 15, sets bit 14 and shows as
    // 0000000000004000. The leading line break in the field names ties the match to the start of a
    // line.
    const std::string status = orvo::test::read_file("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
        const auto at = status.find(field);
        // An unreadable file or a missing field counts as not yet known, so the caller keeps
        // polling.
        if (at == std::string::npos) return false;
        const auto value = status.substr(at + std::strlen(field), 16);
        if (value.find_first_not_of('0') != std::string::npos) return false;
    }
    return true;
}

// Once the server listens, a signal that comes while it still works gets
// the ordered shutdown, however long that work takes.
TEST(StartupSignal, ASignalOnceServingWaitsForTheOrderedShutdown) {
    orvo::test::TempDir dir;
    const auto go = dir.path() / "go";  // made once the signal was taken
    HeldStartup program(dir.path() / "serving.out", {"serving", go.string()});
    ASSERT_GT(program.pid(), 0);
    // A signal sent before this line appears would still fall into the start-up and end the
    // program at once.
    ASSERT_TRUE(orvo::test::eventually([&] { return program.output().find("serving\n") != std::string::npos; }, 20s))
        << program.output();
    ::kill(program.pid(), SIGTERM);
    // kill has already queued the signal when it returns, so empty masks mean it was taken, not
    // that it has yet to arrive.
    ASSERT_TRUE(orvo::test::eventually([&] { return no_signal_pending(program.pid()); }, 20s)) << program.output();
    // Lets the program finish its work only now, so the signal is certain to have come while that
    // work was going on.
    dir.write("go", "");
    auto status = program.wait_exit();
    ASSERT_TRUE(status) << program.output();
    ASSERT_TRUE(WIFEXITED(*status)) << program.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.output();
    const auto text = program.output();
    EXPECT_NE(text.find("received SIGTERM"), std::string::npos) << text;
    EXPECT_NE(text.find("ordered shutdown after SIGTERM"), std::string::npos) << text;
    // The line of the immediate exit must be absent, as both ways of ending give code 0.
    EXPECT_EQ(text.find("terminated during start-up"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvo::server::test
