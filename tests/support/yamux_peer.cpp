/*
 * Joins a Yamux session under test to a hand-driven peer over a Unix socket pair. The session
 * reads and writes through FdTransport at one end, while RawYamuxPeer sends encoded frames or
 * plain bytes at the other. What the peer receives gathers in buffer_ through fill(), and next()
 * cuts whole frames off its front.
 */
#include "support/yamux_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvo::test {

using namespace comm::yamux;

FdTransport::~FdTransport() { ::close(fd_); }

std::expected<std::string, std::string> FdTransport::read() {
    std::string buf(64 * 1024, '\0');
    for (;;) {
        auto n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("read: ") + std::strerror(errno));
        // At the end of the stream recv gives 0, so the caller gets an empty string and not an
        // error.
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
}

std::expected<void, std::string> FdTransport::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would end the test program. One send may take only part of the bytes, hence the loop.
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string("write: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Shutting down wakes a read blocked on another thread, while the descriptor stays reserved until
// the destructor closes it.
void FdTransport::close() { ::shutdown(fd_, SHUT_RDWR); }

RawYamuxPeer::RawYamuxPeer() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    fd_ = sv[0];
    transport = std::make_shared<FdTransport>(sv[1]);
}

RawYamuxPeer::~RawYamuxPeer() { ::close(fd_); }

void RawYamuxPeer::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RawYamuxPeer::send(FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                        std::string_view body) const {
    send(encode_frame(type, flags, id, length, body));
}

// `n` is the total size buffer_ must reach, not the number of bytes to add. Surplus bytes stay for
// later frames.
bool RawYamuxPeer::fill(std::size_t n, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < n && !ended_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, and the deadline check above
        // decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        auto got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) {
            ended_ = true;
            break;
        }
        buffer_.append(buf, static_cast<std::size_t>(got));
    }
    return buffer_.size() >= n;
}

// Nothing leaves buffer_ until the frame is whole, so a time-out halfway loses no bytes. Header
// and body each get up to `limit`.
std::optional<RawFrame> RawYamuxPeer::next(std::chrono::milliseconds limit) {
    if (!fill(kHeaderSize, limit)) return std::nullopt;
    RawFrame f{*decode_header(buffer_), {}};
    // Only a Data frame's length counts body bytes; in other types it is a plain value. Data with
    // length 5 waits for kHeaderSize + 5 bytes, a window update with the same length for the
    // header alone.
    std::size_t body = f.header.type == static_cast<std::uint8_t>(FrameType::Data) ? f.header.length : 0;
    if (!fill(kHeaderSize + body, limit)) return std::nullopt;
    f.body = buffer_.substr(kHeaderSize, body);
    buffer_.erase(0, kHeaderSize + body);
    return f;
}

bool RawYamuxPeer::at_end(std::chrono::milliseconds limit) {
    // Each round asks for one byte more than is held, so frames still arriving are buffered and
    // not mistaken for the end.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) fill(buffer_.size() + 1, std::chrono::milliseconds(50));
    return ended_;
}

void RawYamuxPeer::finish() const { ::shutdown(fd_, SHUT_WR); }

}  // namespace orvo::test
