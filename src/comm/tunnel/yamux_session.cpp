#include "comm/tunnel/yamux_session.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "comm/tunnel/yamux_frame.h"

namespace orvo::comm {

using namespace yamux;

struct YamuxSession::State {
    mutable std::mutex mu;
    std::unordered_map<std::uint32_t, YamuxStream*> streams;  // open ones
    std::uint32_t highest_id = 0;
    bool ended = false;  // no frame will come any more
    bool go_away_received = false;
    std::size_t buffered = 0;
    // Read side, touched by the accepting task only.
    std::string inbuf;
    std::size_t inpos = 0;
    std::mutex write_mu;

    void end_all() {
        std::lock_guard lk(mu);
        ended = true;
        for (auto& [id, s] : streams) s->changed_.notify_all();
    }
};

namespace {

std::string frame_only(FrameType type, std::uint16_t flags, std::uint32_t id, std::uint32_t length = 0) {
    return encode_frame(type, flags, id, length);
}

}  // namespace

// ---- the stream ----

YamuxStream::YamuxStream(std::shared_ptr<YamuxSession> session, std::uint32_t id, std::uint32_t send_window)
    : session_(std::move(session)), id_(id), recv_window_(kInitialWindow), send_window_(send_window) {}

YamuxStream::~YamuxStream() {
    bool need_reset = false;
    {
        auto& st = *session_->state_;
        std::lock_guard lk(st.mu);
        if (auto it = st.streams.find(id_); it != st.streams.end() && it->second == this) st.streams.erase(it);
        st.buffered -= inbox_.size() - inbox_pos_;
        // After our FIN the peer has all it will get: a reset now could make
        // it drop what it has not read yet.
        need_reset = !reset_ && !local_closed_ && !st.ended;
    }
    if (need_reset) (void)session_->send(frame_only(FrameType::WindowUpdate, kRst, id_));
}

std::expected<std::size_t, std::string> YamuxStream::read(char* buf, std::size_t n, Deadline deadline) {
    auto& st = *session_->state_;
    std::uint32_t grant = 0;
    std::size_t got = 0;
    {
        std::unique_lock lk(st.mu);
        auto ready = [&] { return inbox_pos_ < inbox_.size() || remote_closed_ || reset_ || st.ended; };
        if (deadline) {
            if (!changed_.wait_until(lk, *deadline, ready)) return std::unexpected(std::string("timed out"));
        } else {
            changed_.wait(lk, ready);
        }
        if (reset_) return std::unexpected(std::string("stream reset by peer"));
        std::size_t unread = inbox_.size() - inbox_pos_;
        if (unread == 0) return 0;  // FIN, or the session ended
        got = std::min(n, unread);
        std::copy_n(inbox_.data() + inbox_pos_, got, buf);
        inbox_pos_ += got;
        st.buffered -= got;
        if (inbox_pos_ == inbox_.size()) {
            inbox_.clear();
            inbox_pos_ = 0;
        } else if (inbox_pos_ > inbox_.size() / 2) {
            inbox_.erase(0, inbox_pos_);
            inbox_pos_ = 0;
        }
        // Credit back what was read once half the window is used up.
        unread = inbox_.size() - inbox_pos_;
        std::uint32_t consumed = kInitialWindow - recv_window_ - static_cast<std::uint32_t>(unread);
        if (!remote_closed_ && !st.ended && consumed >= kInitialWindow / 2) {
            recv_window_ += consumed;
            grant = consumed;
        }
    }
    if (grant) (void)session_->send(frame_only(FrameType::WindowUpdate, 0, id_, grant));
    return got;
}

std::expected<void, std::string> YamuxStream::write(std::string_view data) {
    auto& st = *session_->state_;
    while (!data.empty()) {
        std::size_t k = 0;
        {
            std::unique_lock lk(st.mu);
            changed_.wait(lk, [&] { return send_window_ > 0 || reset_ || st.ended || local_closed_; });
            if (reset_) return std::unexpected(std::string("stream reset by peer"));
            if (st.ended) return std::unexpected(std::string("session closed"));
            if (local_closed_) return std::unexpected(std::string("stream closed for writing"));
            k = std::min({data.size(), session_->options_.max_frame_payload, std::size_t{send_window_}});
            send_window_ -= static_cast<std::uint32_t>(k);
        }
        if (auto r =
                session_->send(encode_frame(FrameType::Data, 0, id_, static_cast<std::uint32_t>(k), data.substr(0, k)));
            !r) {
            return r;
        }
        data.remove_prefix(k);
    }
    return {};
}

std::expected<void, std::string> YamuxStream::close_write() {
    auto& st = *session_->state_;
    {
        std::lock_guard lk(st.mu);
        if (reset_) return std::unexpected(std::string("stream reset by peer"));
        if (local_closed_) return {};
        if (st.ended) return std::unexpected(std::string("session closed"));
        local_closed_ = true;
        if (remote_closed_) st.streams.erase(id_);
        changed_.notify_all();
    }
    return session_->send(frame_only(FrameType::WindowUpdate, kFin, id_));
}

void YamuxStream::reset() {
    auto& st = *session_->state_;
    {
        std::lock_guard lk(st.mu);
        if (reset_ || (local_closed_ && remote_closed_)) return;
        reset_ = true;
        st.streams.erase(id_);
        changed_.notify_all();
        if (st.ended) return;
    }
    (void)session_->send(frame_only(FrameType::WindowUpdate, kRst, id_));
}

// ---- the session ----

YamuxSession::YamuxSession(std::shared_ptr<ByteTransport> transport, YamuxOptions options)
    : transport_(std::move(transport)), options_(options), state_(std::make_unique<State>()) {}

YamuxSession::~YamuxSession() = default;

std::shared_ptr<YamuxSession> YamuxSession::create(std::shared_ptr<ByteTransport> transport, YamuxOptions options) {
    return std::make_shared<YamuxSession>(std::move(transport), options);
}

std::expected<void, std::string> YamuxSession::send(std::string_view frame) {
    std::lock_guard lk(state_->write_mu);
    return transport_->write(frame);
}

void YamuxSession::close() {
    (void)send(frame_only(FrameType::GoAway, 0, 0, kGoAwayNormal));
    state_->end_all();
    transport_->close();
}

std::size_t YamuxSession::open_streams() const {
    std::lock_guard lk(state_->mu);
    return state_->streams.size();
}

std::size_t YamuxSession::buffered_bytes() const {
    std::lock_guard lk(state_->mu);
    return state_->buffered;
}

std::expected<std::shared_ptr<YamuxStream>, std::string> YamuxSession::accept() {
    auto& st = *state_;
    auto protocol_error = [&](std::string why) -> std::unexpected<std::string> {
        (void)send(frame_only(FrameType::GoAway, 0, 0, kGoAwayProtocolError));
        st.end_all();
        transport_->close();
        return std::unexpected("protocol error: " + why);
    };

    for (;;) {
        // One whole frame into the input buffer.
        FrameHeader h;
        std::size_t need = kHeaderSize;
        for (;;) {
            std::string_view avail(st.inbuf.data() + st.inpos, st.inbuf.size() - st.inpos);
            if (auto decoded = decode_header(avail)) {
                h = *decoded;
                if (h.version != 0) return protocol_error("unsupported version " + std::to_string(h.version));
                if (h.type > static_cast<std::uint8_t>(FrameType::GoAway)) {
                    return protocol_error("unknown frame type " + std::to_string(h.type));
                }
                if (h.type == static_cast<std::uint8_t>(FrameType::Data)) {
                    // No stream ever has more credit than this.
                    if (h.length > kInitialWindow) {
                        return protocol_error("data frame of " + std::to_string(h.length) + " bytes");
                    }
                    need = kHeaderSize + h.length;
                }
                if (avail.size() >= need) break;
            }
            if (st.inpos > 0) {
                st.inbuf.erase(0, st.inpos);
                st.inpos = 0;
            }
            auto chunk = transport_->read();
            if (!chunk) {
                st.end_all();
                return std::unexpected(chunk.error());
            }
            if (chunk->empty()) {
                st.end_all();
                return nullptr;
            }
            st.inbuf.append(*chunk);
        }
        std::string_view body(st.inbuf.data() + st.inpos + kHeaderSize, need - kHeaderSize);
        st.inpos += need;

        auto type = static_cast<FrameType>(h.type);
        if (type == FrameType::Ping) {
            if (h.flags & kSyn) {
                if (auto r = send(frame_only(FrameType::Ping, kAck, 0, h.length)); !r) {
                    st.end_all();
                    return std::unexpected(r.error());
                }
            }
            continue;
        }
        if (type == FrameType::GoAway) {
            std::lock_guard lk(st.mu);
            st.go_away_received = true;
            continue;
        }
        if (h.stream_id == 0) return protocol_error("stream frame on the session id");

        if (h.flags & kSyn) {
            if (h.stream_id % 2 == 0)
                return protocol_error("stream " + std::to_string(h.stream_id) + " opened by the wrong side");
            bool refuse = false;
            bool reused = false;
            {
                std::lock_guard lk(st.mu);
                reused = h.stream_id <= st.highest_id;
                if (!reused) st.highest_id = h.stream_id;
                refuse = st.go_away_received || st.streams.size() >= options_.max_streams;
            }
            if (reused) return protocol_error("stream id " + std::to_string(h.stream_id) + " reused");
            if (refuse) {
                (void)send(frame_only(FrameType::WindowUpdate, kRst, h.stream_id));
                continue;
            }
            std::uint32_t extra = type == FrameType::WindowUpdate ? h.length : 0;
            if (extra > std::numeric_limits<std::uint32_t>::max() - kInitialWindow) {
                return protocol_error("window overflow on stream " + std::to_string(h.stream_id));
            }
            auto stream = std::make_shared<YamuxStream>(shared_from_this(), h.stream_id, kInitialWindow + extra);
            {
                std::lock_guard lk(st.mu);
                st.streams.emplace(h.stream_id, stream.get());
            }
            if (auto r = send(frame_only(FrameType::WindowUpdate, kAck, h.stream_id)); !r) {
                st.end_all();
                return std::unexpected(r.error());
            }
            std::lock_guard lk(st.mu);
            if (type == FrameType::Data && !body.empty()) {
                stream->recv_window_ -= h.length;
                stream->inbox_.append(body);
                st.buffered += body.size();
            }
            if (h.flags & kRst) {
                stream->reset_ = true;
                st.streams.erase(h.stream_id);
            } else if (h.flags & kFin) {
                stream->remote_closed_ = true;
            }
            return stream;
        }

        std::string fault;
        {
            std::lock_guard lk(st.mu);
            auto it = st.streams.find(h.stream_id);
            if (it == st.streams.end()) continue;  // closed or refused: dropped
            YamuxStream& s = *it->second;
            if (type == FrameType::WindowUpdate) {
                if (h.length > std::numeric_limits<std::uint32_t>::max() - s.send_window_) {
                    fault = "window overflow on stream " + std::to_string(h.stream_id);
                } else {
                    s.send_window_ += h.length;
                }
            } else if (h.length > s.recv_window_) {
                fault = "stream " + std::to_string(h.stream_id) + " sent past its window";
            } else if (st.buffered + h.length > options_.connection_window) {
                fault = "connection receive window exceeded";
            } else {
                s.recv_window_ -= h.length;
                s.inbox_.append(body);
                st.buffered += body.size();
            }
            if (fault.empty()) {
                if (h.flags & kRst) {
                    s.reset_ = true;
                    st.streams.erase(it);
                } else if (h.flags & kFin) {
                    s.remote_closed_ = true;
                    if (s.local_closed_) st.streams.erase(it);
                }
                s.changed_.notify_all();
            }
        }
        if (!fault.empty()) return protocol_error(std::move(fault));
    }
}

}  // namespace orvo::comm
