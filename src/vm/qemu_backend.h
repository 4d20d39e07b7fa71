#pragma once
// The QEMU back end: the sidecar image's kernel and initramfs booted with
// the root filesystem as a read-only-backed virtio disk (snapshot=on, so
// the verified image never changes), and the guest daemon reached over a
// virtio-serial port on a Unix socket in a private folder.
//
// The guest's only network is QEMU's user network with restrict=on: no
// packet leaves it except a connection to the forwarded address
// 10.0.2.100:3128, which a relay (orvo-guestd --relay, one per connection)
// carries to a filtering HTTP proxy on a Unix socket in the same folder.
// The proxy lets through the configuration's `allowed_domains` only.
//
// The machine runs under KVM where the probe's guest runs there
// (vm/kvm_probe.h), under TCG otherwise, with four times the boot limit.
// Boot to the daemon's "ready" under TCG (no working KVM on the
// development machine, load average about 40): 7.6 s and 8.8 s. With KVM
// it was not measured here.
#include <filesystem>

#include "vm/guest_link.h"

namespace orvo::vm {

inline constexpr std::string_view kTcgWarning = "vm: KVM not available, using TCG (slow)";

struct QemuOptions {
    std::filesystem::path data_dir;  // <data>/vm/run (0700) and <data>/logs/vm-console.log
    std::string qemu = "qemu-system-x86_64";  // looked up on PATH
    // orvo-guestd on this machine, the relay of guest connections to the
    // proxy; without it the guest has no network card at all.
    std::filesystem::path relay;
};

LinkFactory qemu_link_factory(QemuOptions options);

}  // namespace orvo::vm
