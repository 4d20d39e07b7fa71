#pragma once
// A WebSocket client on a bare blocking socket that reads exactly as fast as
// its caller asks: for tests of a client that falls behind, and for
// benchmarks that must not measure a client library instead of the server.
// It speaks the real wire format: the upgrade request, masked text frames
// out, unmasked server frames in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::test {

class RawWsClient {
public:
    // Connects to 127.0.0.1:<port><path> and completes the upgrade; check
    // ok(). A small `receive_buffer` (bytes) makes the server's side back up
    // sooner.
    explicit RawWsClient(std::uint16_t port, const std::string& path = "/ws", int receive_buffer = 0,
                         int timeout_ms = 20'000)
        : timeout_ms_(timeout_ms) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        const std::string req = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) return;
        while (buf_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return;
        }
        auto end = buf_.find("\r\n\r\n");
        upgraded_ = buf_.compare(0, 12, "HTTP/1.1 101") == 0;
        buf_.erase(0, end + 4);
    }
    ~RawWsClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    // Connected and upgraded (the server answered 101).
    bool ok() const { return upgraded_; }

    // Sends one text message in a single masked frame.
    bool send_text(std::string_view text) {
        std::string frame;
        frame.push_back(static_cast<char>(0x81));
        const auto len = static_cast<std::uint64_t>(text.size());
        if (len < 126) {
            frame.push_back(static_cast<char>(0x80 | len));
        } else if (len <= 0xFFFF) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(len >> 8));
            frame.push_back(static_cast<char>(len));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(len >> shift));
        }
        const char mask[4] = {0x1f, 0x2e, 0x3d, 0x4c};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    // The next text message the server sent; nothing when the socket ends,
    // a close frame came or nothing came within the time-out.
    std::optional<std::string> next_text() {
        std::string message;
        while (true) {
            if (!need(2)) return std::nullopt;
            auto b0 = byte(0);
            std::size_t header = 2;
            std::uint64_t len = byte(1) & 0x7F;
            if (len == 126) {
                if (!need(4)) return std::nullopt;
                len = (std::uint64_t(byte(2)) << 8) | byte(3);
                header = 4;
            } else if (len == 127) {
                if (!need(10)) return std::nullopt;
                len = 0;
                for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | byte(i);
                header = 10;
            }
            if (!need(header + len)) return std::nullopt;
            auto opcode = b0 & 0x0F;
            if (opcode == 0x8) return std::nullopt;  // close
            if (opcode == 0x1 || opcode == 0x0) message.append(buf_, pos_ + header, len);
            pos_ += header + len;
            if ((b0 & 0x80) && (opcode == 0x1 || opcode == 0x0)) return message;
        }
    }

private:
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(buf_[pos_ + i]); }
    bool fill() {
        if (pos_ > 0) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms_) <= 0) return false;
        char tmp[65536];
        auto n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    bool need(std::size_t n) {
        while (buf_.size() - pos_ < n) {
            if (!fill()) return false;
        }
        return true;
    }

    int fd_ = -1;
    int timeout_ms_;
    bool upgraded_ = false;
    std::string buf_;
    std::size_t pos_ = 0;  // start of what is not read yet
};

}  // namespace orvo::test
