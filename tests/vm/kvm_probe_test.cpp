// The KVM probe: a device that is missing, or opens but is no KVM, or a
// KVM whose vCPUs cannot run a 64-bit guest, all give TCG with the reason.
// A private mount namespace puts a character device that opens over
// /dev/kvm, as a machine whose /dev/kvm opens but runs nothing.
#include "vm/kvm_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

TEST(KvmProbe, WhatIsNoWorkingKvmGivesTcgWithTheReason) {
    test::TempDir dir;
    dir.write("plain-file", "not a device");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir.path() / "missing", "it does not exist"},
        {"/dev/null", "it does not answer as KVM (API version)"},
        {"/dev/zero", "it does not answer as KVM (API version)"},
        {dir.path() / "plain-file", "it does not answer as KVM (API version)"},
    };
    for (const auto& [device, why] : cases) {
        const auto choice = probe_accelerator(device);
        EXPECT_EQ(choice.accel, Accelerator::Tcg) << device;
        EXPECT_EQ(choice.why, device.string() + ": " + why);
    }
    EXPECT_EQ(accelerator_name(Accelerator::Kvm), "KVM");
    EXPECT_EQ(accelerator_name(Accelerator::Tcg), "TCG");
}

// Without the processor's virtualisation flags no KVM runs a normal guest,
// whatever /dev/kvm hands out (a paravirtualised KVM gives VMs and vCPUs
// that refuse 64-bit mode); with them, the answer is given with a reason.
TEST(KvmProbe, ThisMachinesKvm) {
    std::ifstream in("/proc/cpuinfo");
    std::stringstream text;
    text << in.rdbuf();
    const bool flags = std::regex_search(text.str(), std::regex(R"(\b(vmx|svm)\b)"));
    const auto choice = probe_accelerator();
    if (!flags) {
        EXPECT_EQ(choice.accel, Accelerator::Tcg) << "a KVM without vmx or svm ran the probe";
    }
    if (choice.accel == Accelerator::Tcg) {
        EXPECT_TRUE(choice.why.starts_with("/dev/kvm: ")) << choice.why;
    } else {
        EXPECT_EQ(choice.why, "");
    }
}

TEST(KvmProbe, ADevKvmThatOpensButIsNoKvmGivesTcg) {
    if (!fs::exists("/dev/kvm")) GTEST_SKIP() << "this machine has no /dev/kvm to cover";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 2: no private mount namespace may be made here.
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(2);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
        if (::mount("/dev/null", "/dev/kvm", nullptr, MS_BIND, nullptr) != 0) ::_exit(2);
        const auto choice = probe_accelerator();
        ::_exit(choice.accel == Accelerator::Tcg &&
                        choice.why == "/dev/kvm: it does not answer as KVM (API version)"
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the probe took a /dev/null over /dev/kvm for KVM";
}

}  // namespace
}  // namespace orvo::vm
