#pragma once
// Whether KVM can run a guest here. A /dev/kvm that opens proves little: a
// nested or paravirtualised host may hand out VMs and vCPUs whose guests
// never run (a kernel boot then prints nothing at all). The probe builds a
// one-vCPU machine in 64-bit mode, runs a few instructions that write a
// byte to a port and halt, and checks both exits; it runs in a child
// process with a time limit, so a vCPU that never returns ends with it.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::vm {

enum class Accelerator { Kvm, Tcg };

// "KVM" or "TCG".
std::string_view accelerator_name(Accelerator accel);

struct AcceleratorChoice {
    Accelerator accel = Accelerator::Tcg;
    std::string why;  // for TCG: what the probe found wrong with KVM
};

// KVM when `device` runs the probe's guest; TCG with the reason otherwise.
AcceleratorChoice probe_accelerator(const std::filesystem::path& device = "/dev/kvm");

}  // namespace orvo::vm
