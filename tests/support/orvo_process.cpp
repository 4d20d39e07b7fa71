/*
 * Runs the program under test as a child process. Each start attempt picks a port, builds the
 * environment and waits for an answer, and both the constructor and restart() allow three
 * attempts. The port, ready flag and error text describe the latest attempt, while the data
 * directory outlives them all, so a restarted program finds what it stored before.
 */
#include "support/orvo_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/socket_util.h"

namespace orvo::test {

std::uint16_t pick_free_port() {
    // Servers that tests start in process bind port 0 and take ports from
    // the kernel's ephemeral range; the pick lies below it.
    auto port = net::pick_loopback_port();
    // 0 stands for "no port"; start_once() turns it into an error.
    return port ? *port : 0;
}

ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed sin_port lets the kernel choose, and getsockname reads the choice back. If either
    // call fails, port_ stays 0.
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
    // Also clears ready_; were it still true, the loop below would not run at all.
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
    // Set after the caller's entries are copied, so these three win over options.env.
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
    // A wait of zero only asks whether the program has already exited.
    error_ = process_->wait_exit(std::chrono::milliseconds(0)) ? "the program exited during start-up: " + output()
                                                                 : "no answer on /health in time: " + output();
    return false;
}

std::optional<int> OrvoProcess::stop(std::chrono::milliseconds grace) {
    if (!process_) return std::nullopt;
    auto status = process_->stop(grace);
    // process_ is kept, so output() can still be read after a stop.
    ready_ = false;
    return status;
}

}  // namespace orvo::test
