#pragma once
// The host back end: the guest daemon as a child of ours inside the process
// sandbox, its /sessions a private folder of the data directory. Chosen
// only by ORVO_VM_BACKEND=host; commands then run on this machine.
#include <filesystem>
#include <memory>

#include "vm/guest_link.h"
#include "vm/vm_slot.h"

namespace orvo::sandbox {
class SandboxManager;
}

namespace orvo::vm {

inline constexpr std::string_view kHostBackendWarning =
    "vm: host back end in use: commands run on this machine inside the sandbox, not in a VM";

// Starts `guestd` (the orvo-guestd program) wrapped by `sandbox`, with
// /sessions at <data_dir>/appdata/vm/sessions (0700). Without a sandbox
// that can wrap it the start fails: the daemon never runs unconfined.
LinkFactory host_link_factory(std::shared_ptr<sandbox::SandboxManager> sandbox, std::filesystem::path data_dir,
                              std::filesystem::path guestd);

// The setup of this process: HOME, the working folder, the program's
// folder, ORVO_VM_DEV_IMAGES, the image source, and ORVO_VM_BACKEND: "host"
// (which logs kHostBackendWarning), else QEMU.
VmSetup vm_setup_from_environment(std::shared_ptr<sandbox::SandboxManager> sandbox, std::filesystem::path data_dir);

}  // namespace orvo::vm
