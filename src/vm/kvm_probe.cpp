#include "vm/kvm_probe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/kvm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo::vm {
namespace {

// The child's exit codes: 0 for a guest that ran, one per failed step.
enum ProbeStep : int {
    kRan = 0,
    kOpen,
    kApiVersion,
    kCreateVm,
    kMemory,
    kCreateVcpu,
    kRunArea,
    kLongMode,
    kRegisters,
    kRun,
    kWrongExit,
    kStepCount
};

constexpr const char* kStepText[kStepCount] = {
    "",
    "it does not open",
    "it does not answer as KVM (API version)",
    "it cannot create a VM",
    "it cannot map the VM's memory",
    "it cannot create a vCPU",
    "it cannot map the vCPU's run area",
    "the vCPU refuses 64-bit mode",
    "the vCPU refuses its registers",
    "the vCPU does not run",
    "the vCPU ran but not the probe's instructions",
};

constexpr std::uint16_t kPort = 0x3f8;
constexpr std::uint8_t kByte = 0x5a;

// Runs in the forked child: system calls only, ends with _exit. One 2 MiB
// page identity-mapped through a four-level table, the code at 0.
[[noreturn]] void run_probe(const char* device) {
    const int kvm = ::open(device, O_RDWR | O_CLOEXEC);
    if (kvm < 0) ::_exit(kOpen);
    if (::ioctl(kvm, KVM_GET_API_VERSION, 0) != KVM_API_VERSION) ::_exit(kApiVersion);
    const int vm = ::ioctl(kvm, KVM_CREATE_VM, 0);
    if (vm < 0) ::_exit(kCreateVm);
    // Intel processors without unrestricted guests want a task-state area
    // (three pages below 4 GiB, outside the guest's memory) before a vCPU
    // runs; elsewhere this is taken and unused.
    (void)::ioctl(vm, KVM_SET_TSS_ADDR, 0xfffbd000UL);
    constexpr std::size_t kMem = 0x200000;
    void* mapped = ::mmap(nullptr, kMem, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) ::_exit(kMemory);
    auto* mem = static_cast<std::uint8_t*>(mapped);
    kvm_userspace_memory_region region{};
    region.memory_size = kMem;
    region.userspace_addr = reinterpret_cast<std::uint64_t>(mem);
    if (::ioctl(vm, KVM_SET_USER_MEMORY_REGION, &region) < 0) ::_exit(kMemory);
    const int vcpu = ::ioctl(vm, KVM_CREATE_VCPU, 0);
    if (vcpu < 0) ::_exit(kCreateVcpu);
    const int run_size = ::ioctl(kvm, KVM_GET_VCPU_MMAP_SIZE, 0);
    if (run_size < int(sizeof(kvm_run))) ::_exit(kRunArea);
    void* run_mapped = ::mmap(nullptr, std::size_t(run_size), PROT_READ | PROT_WRITE, MAP_SHARED, vcpu, 0);
    if (run_mapped == MAP_FAILED) ::_exit(kRunArea);
    auto* run = static_cast<kvm_run*>(run_mapped);

    // Page tables at 0x2000 (PML4), 0x3000 (PDPT), 0x4000 (PD, one 2 MiB page).
    auto* pml4 = reinterpret_cast<std::uint64_t*>(mem + 0x2000);
    auto* pdpt = reinterpret_cast<std::uint64_t*>(mem + 0x3000);
    auto* pd = reinterpret_cast<std::uint64_t*>(mem + 0x4000);
    pml4[0] = 0x3000 | 0x3;  // present, writable
    pdpt[0] = 0x4000 | 0x3;
    pd[0] = 0x83;  // present, writable, 2 MiB
    kvm_sregs sregs{};
    if (::ioctl(vcpu, KVM_GET_SREGS, &sregs) < 0) ::_exit(kLongMode);
    sregs.cr3 = 0x2000;
    sregs.cr4 = 1u << 5;                                   // PAE
    sregs.cr0 = 0x80050033;                                // PE MP ET NE WP AM PG
    sregs.efer = 0x500;                                    // LME LMA
    kvm_segment seg{};
    seg.limit = 0xffffffff;
    seg.selector = 1 << 3;
    seg.present = 1;
    seg.type = 11;  // code: execute, read, accessed
    seg.s = 1;
    seg.l = 1;
    seg.g = 1;
    sregs.cs = seg;
    seg.type = 3;  // data: read, write, accessed
    seg.selector = 2 << 3;
    seg.l = 0;
    sregs.ds = sregs.es = sregs.fs = sregs.gs = sregs.ss = seg;
    if (::ioctl(vcpu, KVM_SET_SREGS, &sregs) < 0) ::_exit(kLongMode);
    kvm_regs regs{};
    regs.rflags = 2;
    regs.rip = 0;
    regs.rsp = kMem;
    if (::ioctl(vcpu, KVM_SET_REGS, &regs) < 0) ::_exit(kRegisters);
    // mov eax, kByte; shl rax, 32; shr rax, 32 (64-bit only); mov dx, kPort; out dx, al; hlt
    const std::uint8_t code[] = {0xb8, kByte, 0, 0, 0,          0x48, 0xc1, 0xe0, 0x20, 0x48, 0xc1, 0xe8, 0x20,
                                 0x66, 0xba, kPort & 0xff, kPort >> 8, 0xee, 0xf4};
    std::memcpy(mem, code, sizeof code);

    bool wrote = false;
    for (int exits = 0; exits < 8; ++exits) {
        if (::ioctl(vcpu, KVM_RUN, 0) < 0) {
            if (errno == EINTR) continue;
            ::_exit(kRun);
        }
        if (run->exit_reason == KVM_EXIT_IO && run->io.direction == KVM_EXIT_IO_OUT && run->io.port == kPort &&
            run->io.size == 1 && reinterpret_cast<const std::uint8_t*>(run)[run->io.data_offset] == kByte) {
            wrote = true;
            continue;
        }
        if (run->exit_reason == KVM_EXIT_HLT) ::_exit(wrote ? kRan : kWrongExit);
        if (run->exit_reason != KVM_EXIT_INTR) ::_exit(kWrongExit);
    }
    ::_exit(kWrongExit);
}

}  // namespace

std::string_view accelerator_name(Accelerator accel) { return accel == Accelerator::Kvm ? "KVM" : "TCG"; }

AcceleratorChoice probe_accelerator(const std::filesystem::path& device) {
    auto tcg = [&](std::string why) { return AcceleratorChoice{Accelerator::Tcg, device.string() + ": " + std::move(why)}; };
    if (::access(device.c_str(), F_OK) != 0) return tcg("it does not exist");
    const std::string path = device.string();
    const pid_t pid = ::fork();
    if (pid < 0) return tcg(std::string("cannot start the probe: ") + std::strerror(errno));
    if (pid == 0) run_probe(path.c_str());
    // A working vCPU runs the probe in milliseconds; one that hangs is
    // ended at the limit.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        do n = ::poll(&p, 1, 5000);
        while (n < 0 && errno == EINTR);
        ended = n > 0;
        ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return tcg("the probe's vCPU did not come back within 5 s");
    if (!WIFEXITED(status)) return tcg("the probe ended by signal " + std::to_string(WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    if (code == kRan) return {Accelerator::Kvm, {}};
    if (code > 0 && code < kStepCount) return tcg(kStepText[code]);
    return tcg("the probe ended with code " + std::to_string(code));
}

}  // namespace orvo::vm
