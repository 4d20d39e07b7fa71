#pragma once
// The QEMU back end: the sidecar image's kernel and initramfs booted with
// the root filesystem as a read-only-backed virtio disk (snapshot=on, so
// the verified image never changes), and the guest daemon reached over a
// virtio-serial port on a Unix socket in a private folder.
//
// Boot to the daemon's "ready" under TCG (no /dev/kvm on the development
// machine, load average about 40): 7.6 s and 8.8 s. With KVM it was not
// measured here.
#include <filesystem>

#include "vm/guest_link.h"

namespace orvo::vm {

inline constexpr std::string_view kTcgWarning = "vm: KVM not available, using TCG (slow)";

struct QemuOptions {
    std::filesystem::path data_dir;  // <data>/vm/run (0700) and <data>/logs/vm-console.log
    std::string qemu = "qemu-system-x86_64";  // looked up on PATH
};

LinkFactory qemu_link_factory(QemuOptions options);

}  // namespace orvo::vm
