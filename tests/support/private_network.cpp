/*
 * Runs a test's body inside a private network namespace by starting the test program a second
 * time. The outer process checks that unshare works, launches a copy of itself filtered to the
 * current test with a marker in its environment, and turns the copy's exit status and output into
 * its own result. The copy finds the marker and calls the body directly, which can then use
 * make_local_public_address to set up its address and host names.
 */
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace orvo::test {
namespace {

// Its presence alone marks the copy, whatever the value; without it the copy would go on to start
// another copy.
constexpr const char* kInnerMarker = "ORVO_TEST_PRIVATE_NETWORK";

struct PrivateNetworkRun {
    bool passed = false;  // the inner test ran and passed
    std::string output;   // what it printed (the tail when long)
};

// True in the copy of the test program that runs inside the namespace.
bool inside_private_network() { return std::getenv(kInnerMarker) != nullptr; }

// Why no namespace can be made here, or nothing when one can.
std::optional<std::string> private_network_unavailable() {
    if (std::system("unshare -rnm true >/dev/null 2>&1") != 0)
        return "unshare -rnm is not permitted here (no user or network namespaces); the test needs a private network";
    if (std::system("unshare -rnm ip link set lo up >/dev/null 2>&1") != 0)
        return "`ip` cannot configure a private network namespace here";
    return std::nullopt;
}

// Runs the current test again inside a fresh namespace and waits for it.
PrivateNetworkRun run_current_test_in_private_network() {
    PrivateNetworkRun run;
    char self[4096] = {0};
    // readlink adds no terminator, so the last byte of the zeroed buffer is kept for it.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        run.output = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
        return run;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::string cmd = std::string("env ") + kInnerMarker + "=1 unshare -rnm '" + self +
                            "' --gtest_filter=" + name + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        run.output = std::string("popen: ") + std::strerror(errno);
        return run;
    }
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
    const int status = ::pclose(p);
    // Exit status 0 is not enough: gtest also exits with 0 when the filter matches nothing or the
    // test skips itself, and then reports 0 passed tests.
    run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 run.output.find("[  PASSED  ] 1 test") != std::string::npos;
    constexpr std::size_t kTail = 20'000;
    if (run.output.size() > kTail) run.output = run.output.substr(run.output.size() - kTail);
    return run;
}

}  // namespace

void test_in_private_network(const std::function<void()>& body) {
    if (inside_private_network()) {
        body();
        return;
    }
    // GTEST_SKIP returns from this function alone; the calling test goes on with whatever follows
    // the call.
    if (auto why = private_network_unavailable()) GTEST_SKIP() << *why;
    const auto run = run_current_test_in_private_network();
    EXPECT_TRUE(run.passed) << run.output;
}

std::expected<void, std::string> make_local_public_address(const std::string& address,
                                                          const std::vector<std::pair<std::string, std::string>>& names,
                                                          const std::string& dir) {
    const std::string cmd = "ip link set lo up && ip addr add " + address + "/32 dev lo";
    if (std::system(cmd.c_str()) != 0) return std::unexpected("`" + cmd + "` failed");
    const std::string hosts = dir + "/hosts";
    {
        // The enclosing block closes the stream, so the buffered lines reach the file before it is
        // mounted.
        std::ofstream h(hosts);
        h << "127.0.0.1 localhost\n";
        for (const auto& [ip, name] : names) h << ip << " " << name << "\n";
        if (!h) return std::unexpected("cannot write " + hosts);
    }
    // Needs the root rights and the mount table of the namespace, where the written file then
    // covers /etc/hosts.
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return std::unexpected(std::string("bind-mounting the hosts file: ") + std::strerror(errno));
    return {};
}

}  // namespace orvo::test
