#include "vm/host_backend.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "sandbox/sandbox_manager.h"
#include "sandbox/wrap.h"
#include "tools/os/path_checks.h"
#include "vm/qemu_backend.h"
#include "vm/rpc_client.h"
#include "vm/vm_manager.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_vm::host");
    return l;
}

class HostLink final : public GuestLink {
public:
    HostLink(core::ChildProcess child, sandbox::WrappedCommand wrapped, LinkEnds ends)
        : child_(std::move(child)), wrapped_(std::move(wrapped)) {
        link_ = make_stream_link(child_.take_stdout(), child_.take_stdin(), std::move(ends));
    }
    ~HostLink() override {
        link_.reset();
        child_.signal_group(SIGKILL);
        (void)child_.wait(std::chrono::seconds(10));
    }
    bool connected() const override { return link_ && link_->connected(); }

private:
    core::ChildProcess child_;
    sandbox::WrappedCommand wrapped_;  // its endpoint and TMPDIR live while the daemon runs
    std::unique_ptr<GuestLink> link_;
};

VmError not_supported(std::string why) { return VmError::of(VmError::Kind::PlatformNotSupported, std::move(why)); }

}  // namespace

LinkFactory host_link_factory(std::shared_ptr<sandbox::SandboxManager> sandbox, fs::path data_dir, fs::path guestd) {
    return [sandbox = std::move(sandbox), data_dir = std::move(data_dir), guestd = std::move(guestd)](
               const VmConfig& config, LinkEnds ends) -> std::expected<std::unique_ptr<GuestLink>, VmError> {
        if (!sandbox || !sandbox->initialised())
            return std::unexpected(not_supported("the process sandbox is not available for the host back end"));
        std::error_code ec;
        if (!fs::is_regular_file(guestd, ec))
            return std::unexpected(not_supported("the guest daemon is missing: " + guestd.string()));
        const fs::path sessions = data_dir / "appdata" / "vm" / "sessions";
        if (auto made = sandbox::ensure_private_dir(sessions); !made)
            return std::unexpected(VmError::of(VmError::Kind::Io, made.error().message()));
        sandbox::SandboxConfig sc;
        sc.allow_write = {sessions.string()};
        sc.allowed_domains = config.allowed_domains;
        auto wrapped = sandbox->wrap_program({guestd.string(), "--sessions-dir", sessions.string()}, sc, sessions);
        if (!wrapped) return std::unexpected(not_supported("the process sandbox cannot wrap the daemon: " + wrapped.error().message()));
        core::SpawnOptions opts;
        sandbox::launch_wrapped(opts, *wrapped, core::allowlisted_environment());
        opts.cwd = sessions;
        core::OwnedFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (devnull) opts.stderr_fd = devnull.get();
        auto child = core::spawn_process(opts);
        if (!child) return std::unexpected(VmError::of(VmError::Kind::Io, "cannot start the guest daemon: " + child.error().message()));
        log().info("guest daemon started on the host", {{"pid", child->pid()}});
        return std::make_unique<HostLink>(std::move(*child), std::move(*wrapped), std::move(ends));
    };
}

VmSetup vm_setup_from_environment(std::shared_ptr<sandbox::SandboxManager> sandbox, fs::path data_dir) {
    VmSetup setup;
    if (auto home = tools::os::home_directory()) setup.home = fs::path(*home);
    std::error_code ec;
    setup.cwd = fs::current_path(ec);
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) setup.exe_dir = exe.parent_path();
    setup.dev_images = core::env::get("ORVO_VM_DEV_IMAGES").value_or("") == "1";
    setup.rootfs_source = rootfs_source_from_environment();
    if (core::env::get("ORVO_VM_BACKEND").value_or("") == "host") {
        log().warn(kHostBackendWarning);
        setup.backend = BackendKind::Host;
        setup.link_factory =
            host_link_factory(std::move(sandbox), std::move(data_dir), setup.exe_dir.value_or(fs::path{}) / "orvo-guestd");
    } else {
        QemuOptions qemu{std::move(data_dir)};
        if (setup.exe_dir) qemu.relay = *setup.exe_dir / "orvo-guestd";
        setup.link_factory = qemu_link_factory(std::move(qemu));
    }
    return setup;
}

}  // namespace orvo::vm
