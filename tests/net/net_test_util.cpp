/*
 * Starts an HTTP server on a loopback port picked by the system and exchanges raw bytes with it
 * over a blocking socket. RawConnection holds received bytes it has not yet handed out in buf_:
 * fill() appends to it, while read_until() and read_response() cut finished pieces off its front,
 * so the start of a following response waits there for the next call. wait_closed() reads the
 * socket itself and leaves that buffer alone. The free functions work on the raw text, and
 * read_response() relies on header_of() to learn how a body is framed.
 */
#include "net_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::test {

TestServer::TestServer(net::Router router, net::ServerOptions opts) {
    // Host and port from the caller are overwritten. Port 0 lets the system choose a free one, so
    // url() has to ask the running server for the number.
    opts.host = "127.0.0.1";
    opts.port = 0;
    server_ = std::make_unique<net::HttpServer>(std::move(router), std::move(opts));
    auto st = server_->start();
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is recorded and construction goes on.
    if (!st) ADD_FAILURE() << "server did not start: " << st.error();
}

TestServer::~TestServer() { server_->stop(std::chrono::milliseconds(2'000)); }

std::string TestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

RawConnection::RawConnection(std::uint16_t port, int rcvbuf) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect(), because the TCP window scale is settled in the handshake; 0 keeps the
    // system's default size.
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test program. A short write is normal, hence the loop.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // Time-out, poll error, end of stream and read error all come back as false, so callers cannot
    // tell them apart.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

std::string RawConnection::read_until(std::string_view marker, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto pos = buf_.find(marker);
        if (pos != std::string::npos) {
            std::string out = buf_.substr(0, pos + marker.size());
            buf_.erase(0, pos + marker.size());
            return out;
        }
        // Measured against a fixed deadline, so a peer that sends a byte at a time cannot stretch
        // the wait. Bytes without the marker stay in buf_.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) return {};
    }
}

std::string RawConnection::read_response(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto head = read_until("\r\n\r\n", timeout);
    if (head.empty()) return {};
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    auto cl = header_of(head, "content-length");
    if (!cl.empty()) {
        std::size_t n = std::stoul(cl);
        while (buf_.size() < n) {
            if (left().count() <= 0 || !fill(left())) return {};
        }
        std::string out = head + buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }
    if (header_of(head, "transfer-encoding") == "chunked") {
        std::string out = head;
        for (;;) {
            auto size_line = read_until("\r\n", left());
            if (size_line.empty()) return {};
            std::size_t n = std::stoul(size_line, nullptr, 16);
            // The 2 covers the CRLF after the data: for "5\r\nhello\r\n" it waits for 7 bytes,
            // keeps 5 and erases 7. The result therefore holds the joined body without chunk
            // framing.
            while (buf_.size() < n + 2) {
                if (left().count() <= 0 || !fill(left())) return {};
            }
            out += buf_.substr(0, n);
            buf_.erase(0, n + 2);
            if (n == 0) return out;
        }
    }
    // Neither framing header is present, as with a 204, so the head is the whole response.
    return head;
}

bool RawConnection::wait_closed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char tmp[4096];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return true;
    }
}

int status_of(std::string_view raw) {
    if (!raw.starts_with("HTTP/1.")) return 0;
    auto sp = raw.find(' ');
    if (sp == std::string_view::npos) return 0;
    // In "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index 9 are read.
    return std::atoi(std::string(raw.substr(sp + 1, 3)).c_str());
}

std::string body_of(std::string_view raw) {
    auto pos = raw.find("\r\n\r\n");
    return pos == std::string_view::npos ? std::string() : std::string(raw.substr(pos + 4));
}

std::string header_of(std::string_view raw, std::string_view name) {
    auto end = raw.find("\r\n\r\n");
    // Starting at the first CRLF skips the status line. The last header's CRLF is also where the
    // blank-line marker begins, so pos reaches end and the loop stops before the body.
    std::size_t pos = raw.find("\r\n");
    while (pos != std::string_view::npos && pos < end) {
        auto next = raw.find("\r\n", pos + 2);
        auto line = raw.substr(pos + 2, next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string_view::npos && net::iequals(line.substr(0, colon), name)) {
            auto v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            return std::string(v);
        }
        pos = next;
    }
    return {};
}

}  // namespace orvo::test
