#pragma once
// A Yamux session in the server role over any byte transport: the peer
// opens the streams (odd ids), this side only accepts them. Blocking calls
// for tasks on the pool:
//
//   auto session = YamuxSession::create(transport);
//   while (auto s = session->accept()) {
//       if (!*s) break;                 // the peer ended the connection
//       spawn([stream = *s] { serve(stream); });
//   }                                   // an error: s.error() names it
//
// accept() is what reads the transport: streams only make progress while
// some task keeps calling it. Writes go out from the calling task, one
// transport write per frame.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::comm {

// What a session reads and writes. Chunk boundaries carry no meaning.
class ByteTransport {
public:
    virtual ~ByteTransport() = default;
    // The next bytes; an empty string at the end of data.
    virtual std::expected<std::string, std::string> read() = 0;
    // One whole frame; safe to call while another task reads.
    virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
    // Ends the connection; a read blocked in another task returns.
    virtual void close() = 0;
};

struct YamuxOptions {
    std::size_t max_streams = 512;  // a SYN beyond this is answered with RST
    // Received but unread bytes over all streams; more is a protocol error.
    std::size_t connection_window = std::size_t{1} << 30;
    std::size_t max_frame_payload = 16u * 1024u;  // outgoing Data frames
};

class YamuxSession;

class YamuxStream {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    std::uint32_t id() const { return id_; }
    // Up to `n` bytes, 0 at the end of the stream (the peer's FIN, or the
    // session's end once the buffered bytes are read). An error after a
    // reset, or "timed out" when the deadline passed first.
    std::expected<std::size_t, std::string> read(char* buf, std::size_t n, Deadline deadline = std::nullopt);
    // All of `data`, split into frames that fit the peer's window; blocks
    // while the window is used up.
    std::expected<void, std::string> write(std::string_view data);
    // Half-closes: FIN. Reading goes on.
    std::expected<void, std::string> close_write();
    // Abandons the stream both ways: RST.
    void reset();

    YamuxStream(std::shared_ptr<YamuxSession> session, std::uint32_t id, std::uint32_t send_window);
    ~YamuxStream();
    YamuxStream(const YamuxStream&) = delete;
    YamuxStream& operator=(const YamuxStream&) = delete;

private:
    friend class YamuxSession;
    std::shared_ptr<YamuxSession> session_;
    std::uint32_t id_;
    // Guarded by the session's lock.
    std::string inbox_;
    std::size_t inbox_pos_ = 0;
    std::uint32_t recv_window_ = 0;  // credit the peer still has
    std::uint32_t send_window_ = 0;  // credit this side still has
    bool remote_closed_ = false;     // FIN received
    bool local_closed_ = false;      // FIN sent
    bool reset_ = false;
    std::condition_variable changed_;
};

class YamuxSession : public std::enable_shared_from_this<YamuxSession> {
public:
    static std::shared_ptr<YamuxSession> create(std::shared_ptr<ByteTransport> transport, YamuxOptions options = {});
    ~YamuxSession();

    // The next stream the peer opens; null when the connection ended in
    // order (transport end, or after the peer's Go Away); an error text on
    // a transport failure or a protocol error (the peer is sent Go Away).
    std::expected<std::shared_ptr<YamuxStream>, std::string> accept();

    // Sends Go Away (normal) and closes the transport.
    void close();

    std::size_t open_streams() const;
    // The unread bytes buffered over all streams.
    std::size_t buffered_bytes() const;

    explicit YamuxSession(std::shared_ptr<ByteTransport> transport, YamuxOptions options);

private:
    friend class YamuxStream;
    struct State;
    std::expected<void, std::string> send(std::string_view frame);
    std::shared_ptr<ByteTransport> transport_;
    YamuxOptions options_;
    std::unique_ptr<State> state_;
};

}  // namespace orvo::comm
