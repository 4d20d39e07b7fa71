/*
 * Finds out which user holds the other end of a socket, picks loopback ports for children to
 * listen on, and marks descriptors close-on-exec. The owner lookup starts from the socket's
 * address family: a Unix socket answers for itself, while a TCP peer must be on loopback and is
 * then looked up with one netlink request. Port picking draws a number below the ephemeral range,
 * tests it with a real bind and listen, and falls back on port 0. The sole state kept between
 * calls is the start of that range, read once.
 */
#include "net/socket_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/fs.h"
#include "core/process.h"
#include "core/random.h"

namespace orvo::net {

bool set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    // F_SETFD replaces the whole flag set, so the flags read above are written back with the new
    // one.
    return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

namespace {

bool is_loopback(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    }
    if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return a->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Asks the kernel (NETLINK_SOCK_DIAG) for the socket whose local end is the
// peer's address and whose remote end is ours: on loopback that is the
// client's own socket, and the answer carries its owner.
std::optional<uid_t> tcp_peer_uid(const sockaddr_storage& local, const sockaddr_storage& peer) {
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof(msg);
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = 1;
    msg.req.sdiag_family = static_cast<__u8>(peer.ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The socket's cookie is not known here, so the kernel is told to match on addresses and ports
    // alone.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (peer.ss_family == AF_INET) {
        auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
        auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        // Ports and addresses are copied without ntohs or ntohl, since the request carries them in
        // network byte order, as sockaddr does.
        msg.req.id.idiag_sport = p->sin_port;
        msg.req.id.idiag_dport = l->sin_port;
        std::memcpy(msg.req.id.idiag_src, &p->sin_addr, 4);
        std::memcpy(msg.req.id.idiag_dst, &l->sin_addr, 4);
    } else {
        auto* p = reinterpret_cast<const sockaddr_in6*>(&peer);
        auto* l = reinterpret_cast<const sockaddr_in6*>(&local);
        msg.req.id.idiag_sport = p->sin6_port;
        msg.req.id.idiag_dport = l->sin6_port;
        std::memcpy(msg.req.id.idiag_src, &p->sin6_addr, 16);
        std::memcpy(msg.req.id.idiag_dst, &l->sin6_addr, 16);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> out;
    if (::sendto(nl, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(msg))) {
        alignas(nlmsghdr) char buf[8192];
        // The receive timeout of one second turns a missing answer into nullopt instead of a hang.
        timeval tv{1, 0};
        ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ssize_t n = ::recv(nl, buf, sizeof(buf), 0);
        if (n > 0) {
            auto* h = reinterpret_cast<nlmsghdr*>(buf);
            // One answer, or NLMSG_ERROR when no such socket exists.
            if (NLMSG_OK(h, static_cast<std::size_t>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                out = static_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
            }
        }
    }
    ::close(nl);
    return out;
}

}  // namespace

std::optional<uid_t> peer_uid(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof(local), plen = sizeof(peer);
    // The local address comes first because its family decides which of the two lookups applies.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return std::nullopt;
    if (local.ss_family == AF_UNIX) {
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
        // These are the credentials the kernel recorded when the connection was set up, not the
        // peer's present ones.
        return cred.uid;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return std::nullopt;
    if (local.ss_family != peer.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
        return std::nullopt;
    }
    // A remote peer's socket is in another machine's table, so no uid found here could describe
    // it.
    if (!is_loopback(peer)) return std::nullopt;
    return tcp_peer_uid(local, peer);
}

namespace {

// Binds and listens on 127.0.0.1:`port` (0: any) for a moment; the port it
// had, or why it could not.
std::expected<std::uint16_t, std::string> try_listen(std::uint16_t port) {
    const core::OwnedFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!owned) return std::unexpected(std::error_code(errno, std::system_category()).message());
    const int fd = owned.get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::expected<std::uint16_t, std::string> out = std::unexpected(std::string());
    // The chain stops at its first failure, so errno below belongs to that call. getsockname
    // overwrites addr, which is how a request for port 0 learns the port the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        out = std::unexpected(std::error_code(errno, std::system_category()).message());
    } else {
        out = ntohs(addr.sin_port);
    }
    return out;
}

// The lowest port of the kernel's ephemeral range; 0 when it cannot be read.
unsigned ephemeral_low() {
    auto text = core::read_file("/proc/sys/net/ipv4/ip_local_port_range");
    if (!text) return 0;
    // from_chars does not skip leading blanks. From "32768 60999" it reads 32768 and stops at the
    // blank.
    const auto start = text->find_first_not_of(" \t\n");
    if (start == std::string::npos) return 0;
    unsigned low = 0;
    const char* end = text->data() + text->size();
    if (std::from_chars(text->data() + start, end, low).ec != std::errc()) return 0;
    return low;
}

}  // namespace

std::expected<std::uint16_t, std::string> pick_loopback_port() {
    // Read once per process, so a later change of the kernel setting goes unnoticed.
    static const unsigned low = ephemeral_low();
    constexpr unsigned kFirst = 10'000;
    // A low of 0 (unreadable) fails this test, and the upper limit keeps the cast to 16 bits
    // exact. With low at 32768 the draw is given the bounds 10000 and 32767.
    if (low > kFirst + 1'000 && low <= 65'535) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto port = core::random_in_range(kFirst, low - 1);
            if (auto bound = try_listen(static_cast<std::uint16_t>(port))) return bound;
        }
    }
    // Reached when there is no room below the range or 50 draws all failed; the error of this last
    // try is the one the caller sees.
    return try_listen(0);
}

}  // namespace orvo::net
