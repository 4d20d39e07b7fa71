/*
 * Boots a machine under QEMU and hands back a GuestLink to the daemon inside it. The factory's
 * lambda settles paths, log and accelerator, starts a filtering proxy when a relay is set, then
 * spawns QEMU. From there a thread copies the serial console to the log while await_ready waits
 * for the daemon's ready line, and the socket that carried the line becomes the stream link.
 * QemuLink takes over proxy, process, thread and link, and its destructor ends them in a fixed
 * order. A failure after the spawn kills and reaps QEMU before the error is returned.
 */
#include "vm/qemu_backend.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "sandbox/network_filter.h"
#include "sandbox/proxy_server.h"
#include "sandbox/sandbox_manager.h"
#include "sandbox/wrap.h"
#include "vm/kvm_probe.h"
#include "vm/vm_manager.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_vm::qemu");
    return l;
}

// 4 << 20 is 4,194,304 bytes for each boot, so a guest that prints without end cannot fill the
// disk. QEMU's own stderr goes to the same file directly and is not counted.
constexpr std::size_t kConsoleCap = std::size_t{4} << 20;

VmError io(std::string text) { return VmError::of(VmError::Kind::Io, std::move(text)); }

// Copies the guest's serial console into the log file, up to the cap.
void copy_console(core::OwnedFd from, core::OwnedFd to) {
    // Runs on its own thread and owns both descriptors, which close when it returns. It ends at
    // end of file, so only once the writing end of the console pipe is closed.
    std::size_t written = 0;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(from.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // Past the cap it still reads and throws the bytes away: a pipe nobody drains would fill
        // up and hold back the writer.
        if (written >= kConsoleCap) continue;
        // With 4,190,000 bytes written and 8192 just read, 4304 are left below the cap, so only
        // the first 4304 are kept.
        const std::size_t keep = std::min<std::size_t>(std::size_t(n), kConsoleCap - written);
        if (::write(to.get(), buf, keep) > 0) written += keep;
    }
}

// Owns all that one running guest needs. The destructor body does the ordered shutdown; the order
// of the members matters too, as they are destroyed from last to first.
class QemuLink final : public GuestLink {
public:
    QemuLink(core::ChildProcess child, std::thread console, std::unique_ptr<GuestLink> link,
             std::unique_ptr<sandbox::ProxyServer> proxy, Accelerator accel)
        : proxy_(std::move(proxy)),
          child_(std::move(child)),
          console_(std::move(console)),
          link_(std::move(link)),
          accel_(accel) {}
    ~QemuLink() override {
        // The link goes first, so it is gone before QEMU closes the other end of its socket.
        link_.reset();
        // The signal goes to the whole process group, which takes in relay processes started by
        // QEMU that are still in it.
        child_.signal_group(SIGTERM);
        auto done = child_.wait(std::chrono::seconds(5));
        // Either the wait itself failed or the five seconds passed with QEMU still running; both
        // lead to SIGKILL and a wait without limit.
        if (!done || !*done) {
            child_.signal_group(SIGKILL);
            (void)child_.wait();
        }
        // Must come after the process has ended: copy_console returns when the pipe closes, so an
        // earlier join would wait on a live machine. Without a join, destroying the thread object
        // would call std::terminate.
        if (console_.joinable()) console_.join();
    }
    bool connected() const override { return link_ && link_->connected(); }
    std::string accelerator() const override { return std::string(accelerator_name(accel_)); }

private:
    // Null when no relay was configured.
    std::unique_ptr<sandbox::ProxyServer> proxy_;  // outlives the machine
    core::ChildProcess child_;
    std::thread console_;
    std::unique_ptr<GuestLink> link_;
    Accelerator accel_;
};

// Connects to the guest's port once QEMU has made its socket and reads up
// to the daemon's "ready" line within `boot_secs`; the socket then carries
// the link.
std::expected<core::OwnedFd, VmError> await_ready(const fs::path& socket_path, std::uint64_t boot_secs,
                                                  core::ChildProcess& child) {
    // One deadline covers both loops: time spent connecting is taken from the time left for the
    // ready line. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boot_secs);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the closing zero as well. There is no length check here; the factory has already
    // refused a path that would not fit with it.
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.string().size() + 1);
    core::OwnedFd fd;
    while (std::chrono::steady_clock::now() < deadline) {
        // A wait of zero only asks whether QEMU has ended. Without it, a QEMU that stops at once
        // on a bad argument would cost the full boot limit.
        if (auto st = child.wait(std::chrono::milliseconds(0)); st && *st)
            return std::unexpected(io("QEMU ended before the guest was ready (see logs/vm-console.log)"));
        // Each attempt gets a new socket, since the state of one whose connect failed is not
        // specified by POSIX.
        core::OwnedFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s && ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd = std::move(s);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fd) return std::unexpected(VmError::boot_timeout(boot_secs));
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        // Waits 1 to 500 ms: with 2300 ms left it is 500, with 120 left it is 120. The lower bound
        // matters because a negative timeout would make poll wait forever; the upper one brings
        // the check on QEMU round twice a second while the guest is silent.
        int n = ::poll(&p, 1, int(std::max<long long>(1, std::min<long long>(left.count(), 500))));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            if (auto st = child.wait(std::chrono::milliseconds(0)); st && *st)
                return std::unexpected(io("QEMU ended before the guest was ready (see logs/vm-console.log)"));
            continue;
        }
        // One byte at a time on purpose: a larger read could take bytes that follow the ready
        // line, and the stream link, which gets this socket next, would never see them.
        char c;
        ssize_t r = ::read(fd.get(), &c, 1);
        if (r <= 0) return std::unexpected(io("the guest's port closed before it was ready"));
        if (c != '\n') {
            // Bytes past 4096 are dropped, but the line feed still ends the line, so boot noise
            // cannot grow the buffer.
            if (line.size() < 4096) line += c;
            continue;
        }
        // A plain text match, not JSON parsing: the daemon must write the pair without a space
        // after the colon. Other lines are discarded.
        if (line.find("\"method\":\"ready\"") != std::string::npos) return fd;
        line.clear();
    }
    return std::unexpected(VmError::boot_timeout(boot_secs));
}

// The guest's network: the filtering proxy for `domains` and QEMU's
// arguments for a user network whose one way out is the forward to it.
struct GuestNetwork {
    // Must live as long as the machine started with `args`, as those name the proxy's socket.
    std::unique_ptr<sandbox::ProxyServer> proxy;
    std::vector<std::string> args;
};

std::expected<GuestNetwork, VmError> guest_network(const fs::path& relay, const fs::path& socket_path,
                                                   const std::vector<std::string>& domains) {
    sandbox::SandboxConfig lists;
    lists.allowed_domains = domains;
    auto refused = [](const std::string& host, std::uint16_t port) {
        log().info("vm: guest connection refused by the proxy", {{"host", host}, {"port", port}});
    };
    auto proxy = sandbox::ProxyServer::start_unix(
        sandbox::ProxyKind::Http, sandbox::NetworkFilter(sandbox::make_shared_config(std::move(lists)), nullptr),
        socket_path, refused);
    if (!proxy) return std::unexpected(io("guest network: " + proxy.error()));
    // QEMU starts the relay through /bin/sh for each connection; both paths
    // are quoted for it (and hold no comma, checked by the caller).
    const std::string cmd = sandbox::shell_quote(relay.string()) + " --relay " + sandbox::shell_quote(socket_path.string());
    GuestNetwork net;
    net.proxy = std::move(*proxy);
    net.args = {"-netdev", "user,id=net,restrict=on,guestfwd=tcp:10.0.2.100:3128-cmd:" + cmd,
                "-device", "virtio-net-pci,netdev=net"};
    return net;
}

}  // namespace

LinkFactory qemu_link_factory(QemuOptions options) {
    return [options = std::move(options)](const VmConfig& config,
                                          LinkEnds ends) -> std::expected<std::unique_ptr<GuestLink>, VmError> {
        auto qemu = core::find_executable_on_path(options.qemu);
        if (!qemu)
            return std::unexpected(VmError::of(VmError::Kind::PlatformNotSupported, options.qemu + " is not installed"));
        // Only the last extension is replaced: sidecar.img gives sidecar.kernel in the same
        // folder, so the two files must lie side by side.
        fs::path kernel = config.sidecar_image;
        kernel.replace_extension(".kernel");
        const AcceleratorChoice accel = probe_accelerator();
        const bool kvm = accel.accel == Accelerator::Kvm;
        if (!kvm) log().warn(kTcgWarning, {{"why", accel.why}});
        // TCG boots about four times slower: 30 s with KVM, 120 s without.
        const std::uint64_t boot_secs = kvm ? config.boot_timeout_secs : 4 * config.boot_timeout_secs;
        const fs::path run = options.data_dir / "vm" / "run";
        if (auto made = sandbox::ensure_private_dir(run); !made) return std::unexpected(io(made.error().message()));
        const fs::path socket_path = run / "guest.sock";
        const fs::path proxy_path = run / "proxy.sock";
        if (socket_path.string().size() >= sizeof(sockaddr_un::sun_path))
            return std::unexpected(io("the guest socket path is too long: " + socket_path.string()));
        std::error_code ec;
        // A socket file left by an earlier run would be in the way of the new one. The error is
        // ignored because finding no file is the usual case.
        fs::remove(socket_path, ec);
        fs::create_directories(options.data_dir / "logs", ec);
        const fs::path console_path = options.data_dir / "logs" / "vm-console.log";
        core::OwnedFd console_log(::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!console_log) return std::unexpected(io(std::string(std::strerror(errno)) + ": " + console_path.string()));
        ::fchmod(console_log.get(), 0600);

        // A file name QEMU would read as options (a comma) is refused.
        for (const auto& p : {config.rootfs, config.sidecar_image, kernel.string(), socket_path.string(),
                              options.relay.string(), proxy_path.string()})
            if (p.find(',') != std::string::npos) return std::unexpected(io("a VM path holds a comma: " + p));
        core::SpawnOptions opts;
        opts.program = *qemu;
        // With wait=off QEMU boots the guest before anyone connects, which await_ready relies on.
        // panic=-1 makes a panicking kernel reboot at once and -no-reboot turns that into an exit,
        // so a failed boot shows up as an ended process instead of a timeout.
        opts.args = {"-machine", kvm ? "q35,accel=kvm" : "q35,accel=tcg",
                     "-nodefaults", "-display", "none", "-no-reboot",
                     "-m", std::to_string(config.memory_mb), "-smp", std::to_string(config.cpus),
                     "-kernel", kernel.string(), "-initrd", config.sidecar_image,
                     "-append", "console=ttyS0 panic=-1 quiet",
                     "-serial", "stdio",
                     "-drive", "file=" + config.rootfs + ",if=virtio,format=raw,snapshot=on",
                     "-device", "virtio-serial-pci",
                     "-chardev", "socket,id=guest,path=" + socket_path.string() + ",server=on,wait=off",
                     "-device", "virtserialport,chardev=guest,name=dev.orvo.guest"};
        GuestNetwork net;
        // With no relay nothing is added, and -nodefaults keeps QEMU from adding a network card of
        // its own.
        if (!options.relay.empty()) {
            if (!fs::is_regular_file(options.relay, ec))
                return std::unexpected(io("the guest network's relay is missing: " + options.relay.string()));
            auto made_net = guest_network(options.relay, proxy_path, config.allowed_domains);
            if (!made_net) return std::unexpected(made_net.error());
            net = std::move(*made_net);
            opts.args.insert(opts.args.end(), net.args.begin(), net.args.end());
        }
        opts.env = core::allowlisted_environment();
        // Only lends the descriptor: console_log has to stay open until spawn_process returns, and
        // is moved to the console thread after that.
        opts.stderr_fd = console_log.get();
        log().info("booting the VM", {{"accelerator", accelerator_name(accel.accel)}, {"memory_mb", config.memory_mb}, {"cpus", config.cpus}});
        auto child = core::spawn_process(opts);
        if (!child) return std::unexpected(io("cannot start QEMU: " + child.error().message()));
        // Started before the wait for the guest, so that console output is drained during the boot
        // as well.
        std::thread console(copy_console, child->take_stdout(), std::move(console_log));
        const auto started = std::chrono::steady_clock::now();
        auto fd = await_ready(socket_path, boot_secs, *child);
        if (!fd) {
            // Kill, reap, then join: the console thread ends only when QEMU's side of the pipe is
            // closed.
            child->signal_group(SIGKILL);
            (void)child->wait();
            console.join();
            return std::unexpected(fd.error());
        }
        log().info("guest daemon ready after boot",
                   {{"accelerator", accelerator_name(accel.accel)},
                    {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()}});
        // The link takes one descriptor for reading and one for writing; both refer to the same
        // socket.
        core::OwnedFd out(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
        auto link = make_stream_link(std::move(*fd), std::move(out), std::move(ends));
        return std::make_unique<QemuLink>(std::move(*child), std::move(console), std::move(link), std::move(net.proxy),
                                          accel.accel);
    };
}

}  // namespace orvo::vm
