#pragma once
// The layer between a server WebSocket and its TCP stream. Every write the
// WebSocket makes (its frames, pongs and close frames alike, in the order it
// makes them) is copied into one buffer and reported done at once; the
// buffer goes to the socket in a single write whenever no write is in
// flight. Frames sent while the socket is busy therefore leave together, one
// system call for many frames, instead of one each.
//
// Past kHighWater bytes waiting for the socket, a write is held until the
// socket took the buffer, so a client that stops reading backs up into the
// session's own queue rather than into memory here.
//
// The session may also frame its own data messages straight into the buffer
// (append_frame): a whole batch of messages then costs one copy each and no
// asynchronous step at all. Whole frames are appended in one piece, so they
// never interleave with the WebSocket's own frames; once the WebSocket wrote
// a close frame, nothing is appended after it.
//
// Used on the session's strand only; the owner set with set_owner() is kept
// alive while bytes are on their way.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::net::detail {

template <class Next>
class CoalescingStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    static constexpr std::size_t kHighWater = 256 * 1024;

    explicit CoalescingStream(Next next) : next_(std::move(next)) {}

    // What stays alive while a buffer is being written.
    void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class MutableBufferSequence, class ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
        return next_.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <class ConstBufferSequence, class WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
        return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& b) { start_write(std::move(handler), b); }, token,
            buffers);
    }

    // Room for another frame of the session's own (and the socket did not fail).
    bool has_room() const { return !error_ && !closed_ && pending_.size() < kHighWater; }
    // The socket failed, or the WebSocket sent its close frame.
    bool finished() const { return error_ || closed_; }

    // Appends one unmasked, unfragmented data frame (opcode 0x1 text, 0x2
    // binary) and starts writing. False when finished().
    bool append_frame(std::uint8_t opcode, std::string_view payload) {
        if (finished()) return false;
        std::uint8_t header[10];
        std::size_t n = 0;
        header[n++] = static_cast<std::uint8_t>(0x80 | opcode);
        const auto len = static_cast<std::uint64_t>(payload.size());
        if (len < 126) {
            header[n++] = static_cast<std::uint8_t>(len);
        } else if (len <= 0xFFFF) {
            header[n++] = 126;
            header[n++] = static_cast<std::uint8_t>(len >> 8);
            header[n++] = static_cast<std::uint8_t>(len);
        } else {
            header[n++] = 127;
            for (int shift = 56; shift >= 0; shift -= 8) header[n++] = static_cast<std::uint8_t>(len >> shift);
        }
        pending_.insert(pending_.end(), reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(header) + n);
        pending_.insert(pending_.end(), payload.begin(), payload.end());
        flush();
        return true;
    }

    // Calls `wake` (on the strand, later) once has_room() or finished().
    void on_room(std::move_only_function<void()> wake) {
        if (has_room() || finished()) {
            boost::asio::post(get_executor(), std::move(wake));
            return;
        }
        room_waiters_.push_back(std::move(wake));
    }

    // Completes once every byte accepted so far reached the socket, or with
    // the error that stopped it.
    template <class FlushToken>
    auto async_flush(FlushToken&& token) {
        return boost::asio::async_initiate<FlushToken, void(boost::beast::error_code)>(
            [this](auto handler) {
                if (error_ || (!in_flight_ && pending_.empty())) {
                    complete(std::move(handler), error_);
                    return;
                }
                flush_waiters_.push_back(
                    [this, h = std::move(handler)](boost::beast::error_code ec) mutable { complete(std::move(h), ec); });
            },
            token);
    }

private:
    template <class Handler, class... Args>
    void complete(Handler&& handler, Args... args) {
        boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler), args...));
    }

    template <class Handler, class ConstBufferSequence>
    void start_write(Handler handler, const ConstBufferSequence& buffers) {
        note_close(buffers);
        if (error_) {
            complete(std::move(handler), error_, std::size_t{0});
            return;
        }
        if (pending_.size() >= kHighWater) {
            // The WebSocket writes one thing at a time, so at most one write waits.
            held_ = [this, h = std::move(handler), buffers](boost::beast::error_code ec) mutable {
                if (ec) {
                    complete(std::move(h), ec, std::size_t{0});
                } else {
                    complete(std::move(h), ec, append(buffers));
                }
            };
            return;
        }
        auto n = append(buffers);
        complete(std::move(handler), boost::beast::error_code{}, n);
        flush();
    }

    // The WebSocket writes each of its frames in one piece; a first byte of
    // 0x88 (final close frame) ends what the session may append.
    template <class ConstBufferSequence>
    void note_close(const ConstBufferSequence& buffers) {
        std::uint8_t first = 0;
        if (boost::asio::buffer_copy(boost::asio::buffer(&first, 1), buffers) == 1 && first == 0x88) closed_ = true;
    }

    template <class ConstBufferSequence>
    std::size_t append(const ConstBufferSequence& buffers) {
        auto n = boost::asio::buffer_size(buffers);
        auto at = pending_.size();
        pending_.resize(at + n);
        boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + at, n), buffers);
        return n;
    }

    void flush() {
        if (in_flight_ || pending_.empty() || error_) return;
        auto owner = owner_.lock();
        if (!owner) return;
        std::swap(pending_, writing_);
        pending_.clear();
        in_flight_ = true;
        boost::asio::async_write(next_, boost::asio::buffer(writing_),
                                 [this, owner = std::move(owner)](boost::beast::error_code ec, std::size_t) {
                                     on_written(ec);
                                 });
    }

    void on_written(boost::beast::error_code ec) {
        in_flight_ = false;
        writing_.clear();
        if (ec) {
            error_ = ec;
            pending_.clear();
        }
        if (held_) {
            auto held = std::move(*held_);
            held_.reset();
            held(error_);
        }
        if (!error_ && !pending_.empty()) flush();
        if (has_room() || finished()) {
            auto room = std::move(room_waiters_);
            room_waiters_.clear();
            for (auto& w : room) w();
        }
        if (!error_ && in_flight_) return;
        // Idle: the buffers go, so that a quiet socket holds none of the
        // largest write it made.
        std::vector<char>().swap(pending_);
        std::vector<char>().swap(writing_);
        auto waiters = std::move(flush_waiters_);
        flush_waiters_.clear();
        for (auto& w : waiters) w(error_);
    }

    Next next_;
    std::weak_ptr<void> owner_;
    std::vector<char> pending_;  // accepted, not handed to the socket yet
    std::vector<char> writing_;  // being written
    bool in_flight_ = false;
    bool closed_ = false;  // the WebSocket wrote its close frame
    boost::beast::error_code error_;  // the first write failure; every later write fails with it
    std::optional<std::move_only_function<void(boost::beast::error_code)>> held_;
    std::vector<std::move_only_function<void(boost::beast::error_code)>> flush_waiters_;
    std::vector<std::move_only_function<void()>> room_waiters_;
};

template <class Next>
struct CoalescingTeardownOp {
    CoalescingStream<Next>& stream;
    boost::beast::role_type role;
    int step = 0;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code ec = {}) {
        if (step == 0) {
            step = 1;
            stream.async_flush(std::move(self));
            return;
        }
        if (step == 1) {
            // A failed flush still tears the connection down.
            step = 2;
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream.next_layer(), std::move(self));
            return;
        }
        self.complete(ec);
    }
};

// Found by the WebSocket stream when it shuts its connection down: what is
// still buffered goes out first, then the TCP stream is torn down.
template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, CoalescingStream<Next>& stream, TeardownHandler&& handler) {
    boost::asio::async_compose<TeardownHandler, void(boost::beast::error_code)>(
        CoalescingTeardownOp<Next>{stream, role}, handler, stream);
}

}  // namespace orvo::net::detail
