#include "app/wake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace orvo::app {

namespace {

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

}  // namespace

void request_cloud_reconnect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    timeval timeout{};
    timeout.tv_sec = kReconnectSendTimeout.count();
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string_view rest = kReconnectRequest;
    while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

ResumeReconnect::ResumeReconnect(std::uint16_t port, Clock clock, Sender sender)
    : port_(port), clock_(std::move(clock)), sender_(std::move(sender)) {}

bool ResumeReconnect::resumed() {
    {
        std::lock_guard lock(mutex_);
        auto now = clock_();
        // A reading earlier than the stored one counts as too soon.
        if (last_ && now - *last_ < kResumeDebounce) return false;
        last_ = now;
    }
    app_log().info("system resumed from sleep, triggering OrvoAI reconnect");
    try {
        std::thread([sender = sender_, port = port_] { sender(port); }).detach();
    } catch (const std::system_error&) {
        // No thread: this one reconnect is dropped.
    }
    return true;
}

}  // namespace orvo::app
