/*
 * Opens client sockets as plain descriptors that the caller must close, and runs a threaded server
 * to stand at the far end of a proxied connection. proxy_exchange chains the client steps, so one
 * call turns a request into the whole reply. The server listens from its constructor on, and
 * port() tells where. Its accept thread hands each connection to a thread of its own and counts
 * it, and the destructor stops the accepting.
 */
#pragma once
// Small blocking loopback sockets for the proxy tests: a client that sends
// and reads until the peer closes, a Unix socket client, and an upstream that answers every
// connection with a fixed prefix and echoes what it receives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace orvo::sandbox_test {

inline int connect_tcp(const char* ip, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port is passed in host order, which is also how EchoUpstream::port() gives it.
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int connect_unix_socket(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for the ending zero, which the copy below
    // includes with its + 1. No socket exists yet, so there is nothing to close.
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When socket() itself fails, fd is already -1 and falls through to the final return.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, so `off` moves on by what was taken. MSG_NOSIGNAL
        // turns a write to a closed peer into an error; SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        // Gives up without telling the caller, who can still read a reply the peer sent before
        // closing.
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Reads until the peer closes, `want` bytes arrived, or 10 s passed.
inline std::string read_until_closed(int fd, std::size_t want = SIZE_MAX) {
    std::string out;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // `want` is checked only between reads, so the result can be longer: with `want` 4 and 10
    // bytes waiting, all 10 come back.
    while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Short waits let the deadline be checked again, and recv runs only once it has something
        // to report, so a silent peer can't block it.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Sends `request`, half-closes, and gives back everything the proxy wrote.
inline std::string proxy_exchange(std::uint16_t port, const std::string& request) {
    int fd = connect_tcp("127.0.0.1", port);
    // A visible marker, so that a failed connection can't pass for a proxy that closed without
    // answering.
    if (fd < 0) return "<no connection>";
    send_all(fd, request);
    ::shutdown(fd, SHUT_WR);
    std::string out = read_until_closed(fd);
    ::close(fd);
    return out;
}

// With `http` set, each connection's request head is answered with a
// 200 response whose body is "hello", then closed.
class EchoUpstream {
public:
    // `ip`: an IPv4 or IPv6 address text.
    explicit EchoUpstream(const char* ip = "127.0.0.2", bool http = false) {
        const bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so bind picks a free one and servers running side by side don't
        // collide; getsockname then reads it back.
        sockaddr_storage ss{};
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (v6) {
            auto* sa6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sa6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, ip, &sa6->sin6_addr);
        } else {
            auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
            sa->sin_family = AF_INET;
            ::inet_pton(AF_INET, ip, &sa->sin_addr);
        }
        ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        // Started last, once fd_ is listening and port_ is set. The thread holds `this`, so the
        // object must stay in place until the destructor has joined it.
        thread_ = std::thread([this, http] {
            while (true) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                ++accepted_;
                // Captures only values and not `this`, so a detached connection may outlive the
                // server object.
                std::thread([c, http] {
                    if (http) {
                        std::string head;
                        char b[1024];
                        ssize_t r;
                        // Searching the gathered text finds an end of head split over two reads,
                        // and searching before recv avoids waiting for more once it is there.
                        while (head.find("\r\n\r\n") == std::string::npos && (r = ::recv(c, b, sizeof b, 0)) > 0) {
                            head.append(b, static_cast<std::size_t>(r));
                        }
                        send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                        ::close(c);
                        return;
                    }
                    // Sent before anything is read, so even a silent client sees that it got
                    // through; one that sends "ping" gets "upstream:ping".
                    send_all(c, "upstream:");
                    char buf[4096];
                    ssize_t n;
                    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
                        send_all(c, std::string(buf, static_cast<std::size_t>(n)));
                    ::close(c);
                }).detach();
            }
        });
    }
    // On Linux shutdown wakes the blocked accept, which then fails and ends the loop; close alone
    // could leave it waiting and the join would hang.
    ~EchoUpstream() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the accept thread raises it while a test may be reading it.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace orvo::sandbox_test
