#include "support/orvo_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>

namespace orvo::test {

namespace {

// Binds 127.0.0.1:`port` (0: any) for a moment; the port bound, 0 when none.
std::uint16_t try_bind(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::uint16_t bound = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        bound = ntohs(addr.sin_port);
    }
    ::close(fd);
    return bound;
}

// The lowest port the kernel hands out for binds to port 0 and for
// outgoing connections.
unsigned ephemeral_low() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    in >> low;
    return low;
}

}  // namespace

std::uint16_t pick_free_port() {
    // Servers that tests start in process bind port 0 and take ports from
    // the kernel's ephemeral range, so a port picked there may be taken
    // before the program binds it. Below that range only other picks compete.
    static const unsigned low = ephemeral_low();
    constexpr unsigned kFirst = 10'000;
    if (low > kFirst + 1'000 && low <= 65'535) {
        static std::mutex mutex;
        static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        std::lock_guard lock(mutex);
        std::uniform_int_distribution<unsigned> pick(kFirst, low - 1);
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (auto port = try_bind(static_cast<std::uint16_t>(pick(random)))) return port;
        }
    }
    return try_bind(0);
}

ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
    }
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

OrvoProcess::OrvoProcess() : OrvoProcess(Options{}) {}

OrvoProcess::OrvoProcess(Options options) : options_(std::move(options)) {
    // Another test may take the port between our check and the program's
    // bind: try a few ports.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        if (start_once(options_)) return;
        stop(std::chrono::milliseconds(2'000));
    }
}

bool OrvoProcess::restart() {
    stop();
    error_.clear();
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        if (start_once(options_)) return true;
        stop(std::chrono::milliseconds(2'000));
    }
    return false;
}

OrvoProcess::~OrvoProcess() { stop(); }

std::string OrvoProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string OrvoProcess::output() const { return process_ ? process_->output() : std::string(); }

bool OrvoProcess::start_once(const Options& options) {
    port_ = pick_free_port();
    if (port_ == 0) {
        error_ = "no free port";
        return false;
    }
    ProgramProcess::Options po;
    po.env = options.env;
    po.args = options.args;
    po.env["ORVO_PORT"] = std::to_string(port_);
    po.env["ORVO_HOME"] = home_.path().string();
    po.env["NO_COLOR"] = "1";
    process_ = std::make_unique<ProgramProcess>(std::move(po));
    if (!process_->started()) {
        error_ = process_->error();
        return false;
    }
    if (process_->wait_ready(port_, options.start_timeout)) {
        ready_ = true;
        return true;
    }
    error_ = process_->wait_exit(std::chrono::milliseconds(0)) ? "the program exited during start-up: " + output()
                                                                 : "no answer on /health in time: " + output();
    return false;
}

std::optional<int> OrvoProcess::stop(std::chrono::milliseconds grace) {
    if (!process_) return std::nullopt;
    auto status = process_->stop(grace);
    ready_ = false;
    return status;
}

}  // namespace orvo::test
