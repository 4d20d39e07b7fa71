// The desktop's open dialog over a private session bus: no bus, a bus
// without a portal, and a fake FileChooser portal answering each way.
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::platform::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child whose first line of output is awaited; killed by its pid at the end.
class Child {
public:
    // Runs argv with its standard output joined to a pipe. If the pipe cannot be made, both
    // members stay -1 and the destructor has nothing to do.
    explicit Child(std::vector<std::string> argv) {
        // Built before the fork: a child that allocates before its exec can
        // hang on a lock another thread of this process held.
        std::vector<char*> args;
        // The pointers lead into argv's own strings, which live until the constructor returns.
        // execvp needs the null entry at the end.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        // If the exec fails, _exit leaves without running the parent's exit handlers in the child.
        // The pipe then closes and first_line returns an empty string.
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // With the parent's copy of the write end closed, a read sees end of file once the child
        // is gone.
        out_ = fds[0];
    }
    ~Child() {
        // The check matters because kill with -1 would signal every process this user may signal.
        // Waiting after the kill reaps the child, so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // The first line it writes, within 20 s.
    std::string first_line() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            // Short waits of 200 ms let the loop look at its deadline again while the child is
            // silent.
            if (::poll(&p, 1, 200) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        // Reached at the deadline, at end of file or on a read error, with whatever part of the
        // line had arrived, perhaps nothing.
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        env_.unset("DISPLAY");
        env_.unset("WAYLAND_DISPLAY");
        // D-Bus clients may look for a bus under this folder when no address is set, so it points
        // into the test's own folder.
        env_.set("XDG_RUNTIME_DIR", dir_.path().string());
        // The socket in the test's folder, not in /tmp where it would outlive the test.
        bus_ = std::make_unique<Child>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=unix:dir=" + dir_.path().string(), "--print-address=1"});
        // The printed address also shows that the daemon is up. An empty line means it did not
        // start or did not answer in time.
        const std::string address = bus_->first_line();
        ASSERT_FALSE(address.empty());
        env_.set("DBUS_SESSION_BUS_ADDRESS", address);
    }
    // Debian's python3, which has python3-gi (another python3 may come first on PATH).
    void start_portal(const std::string& mode) {
        // The portal inherits the bus address from the environment, so SetUp must have set it
        // first. Waiting for "ready" keeps a test from asking too early.
        portal_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/python3", std::string(ORVO_TEST_SUPPORT_DIR) + "/fake_portal.py", record_.string(), mode});
        ASSERT_EQ(portal_->first_line(), "ready");
    }
    // One JSON object per line, one for each recorded dialog request. A record file that does not
    // exist yet gives an empty list.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // The order of these members matters: `record_` is built from `dir_`, and destruction runs
    // backwards, so both children are killed before the environment is restored and the folder
    // removed.
    orvo::test::TempDir dir_;
    orvo::test::EnvGuard env_;
    fs::path record_ = dir_ / "calls.jsonl";
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> portal_;
};

TEST(FileDialogs, WithoutASessionBusThereIsNoDialog) {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    auto r = open_file_dialog(DialogKind::files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DialogFailure::unavailable);
}

TEST_F(PrivateBus, ABusWithoutAPortalHasNoDialog) {
    auto r = open_file_dialog(DialogKind::folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DialogFailure::unavailable) << r.error().detail;
}

TEST_F(PrivateBus, ThePortalsPathsInItsOrderWithoutTheUnreadableOne) {
    start_portal("pick");
    auto r = open_file_dialog(DialogKind::files);
    ASSERT_TRUE(r) << r.error().detail;
    // "b" before "a" shows that the portal's order is kept and not sorted.
    EXPECT_EQ(*r, (std::vector<std::string>{"/tmp/b", "/tmp/a"}));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], (nlohmann::json{{"title", "Select files"}, {"multiple", true}, {"directory", false}}));
}

TEST_F(PrivateBus, ACancelledFolderDialog) {
    start_portal("cancel");
    auto cancelled = open_file_dialog(DialogKind::folder);
    ASSERT_TRUE(cancelled) << cancelled.error().detail;
    // Cancelling is a success with an empty list, not an error.
    EXPECT_TRUE(cancelled->empty());
    EXPECT_EQ(calls()[0], (nlohmann::json{{"title", "Select folder"}, {"multiple", false}, {"directory", true}}));
}

TEST_F(PrivateBus, AFailedDialog) {
    start_portal("fail");
    auto r = open_file_dialog(DialogKind::files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DialogFailure::failed);
}

TEST_F(PrivateBus, OneDialogAtATimeAndShutdownEndsIt) {
    start_portal("hold");
    // The call blocks while the dialog is open, so it runs on its own thread. Waiting for the
    // recorded request makes sure the first dialog is open before the second is tried.
    auto first = std::async(std::launch::async, [] { return open_file_dialog(DialogKind::files); });
    ASSERT_TRUE(orvo::test::eventually([&] { return calls().size() == 1; }));
    auto second = open_file_dialog(DialogKind::folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, DialogFailure::busy);
    // Ends the pending call from this thread, so that first.get() can return.
    abandon_file_dialog();
    auto ended = first.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, DialogFailure::unavailable);
}

}  // namespace
}  // namespace orvo::platform::test
