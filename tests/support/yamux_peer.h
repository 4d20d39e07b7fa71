#pragma once
// The far end of a Yamux session in tests: a transport over one end of a
// socket pair for the session under test, and the raw frames written and
// read at the other end.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/tunnel/yamux_frame.h"
#include "comm/tunnel/yamux_session.h"

namespace orvo::test {

// A ByteTransport over a stream socket (owned).
class FdTransport final : public comm::ByteTransport {
public:
    explicit FdTransport(int fd) : fd_(fd) {}
    ~FdTransport() override;
    std::expected<std::string, std::string> read() override;
    std::expected<void, std::string> write(std::string_view bytes) override;
    void close() override;

private:
    int fd_;
};

struct RawFrame {
    comm::yamux::FrameHeader header;
    std::string body;
};

// One end of a socket pair speaking raw frames; `transport` is the other.
class RawYamuxPeer {
public:
    RawYamuxPeer();
    ~RawYamuxPeer();
    std::shared_ptr<FdTransport> transport;

    void send(std::string_view bytes) const;
    void send(comm::yamux::FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
              std::string_view body = {}) const;
    // The next whole frame; none when nothing came in `limit` or the end came.
    std::optional<RawFrame> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the session's end closed the socket (nothing but the end within `limit`).
    bool at_end(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Shuts this end's writing half: the session reads the end of data.
    void finish() const;

private:
    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
    bool fill(std::size_t n, std::chrono::milliseconds limit);
};

}  // namespace orvo::test
