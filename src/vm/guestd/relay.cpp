#include "vm/guestd/relay.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvo::guestd {
namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

int relay(int conn, const char* socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof addr.sun_path) return 1;
    std::strcpy(addr.sun_path, socket_path);
    int up = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (up >= 0) ::close(up);
        return 1;
    }
    // [0]: from the guest to the proxy, [1]: back.
    bool open[2] = {true, true};
    char buf[16384];
    while (open[0] || open[1]) {
        pollfd p[2] = {{open[0] ? conn : -1, POLLIN, 0}, {open[1] ? up : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? conn : up;
            const int to = i == 0 ? up : conn;
            ssize_t n = ::read(from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !write_all(to, buf, std::size_t(n))) {
                open[i] = false;
                ::shutdown(to, SHUT_WR);
            }
        }
    }
    ::close(up);
    return 0;
}

}  // namespace orvo::guestd
