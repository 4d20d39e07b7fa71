// The server side of WebSocket sessions (after the router accepted an upgrade).
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "core/log.h"
#include "net/locked_strand.h"
#include "net/server_core.h"
#include "net/ws_config.h"
#include "net/ws_write_coalescer.h"

namespace orvo::net::detail {

namespace websocket = boost::beast::websocket;

namespace {

const core::Logger& ws_log() {
    static const core::Logger l("orvo_net::ws");
    return l;
}

// Messages handed to the pool but not handled yet; past this the session
// stops reading until the handler catches up.
constexpr std::size_t kMaxPendingIn = 64;
// At most this many texts are taken from a feed at a time.
constexpr std::size_t kFeedBatch = 128;
// A wake this soon after the session's last write by a waking thread is part
// of a burst: it goes to the network threads, which take what piled up by
// then in one write, instead of one send per frame on the publisher's thread.
// A wake after a pause (a streamed token, a lone event) is written at once.
constexpr std::chrono::microseconds kBurstGap{500};

// When this thread last wrote a session's feed itself (steady clock ticks).
// A thread that wakes many sessions at once (a broadcast to every client)
// writes the first of them and hands the others to the network threads, so
// the publisher pays for one send, not one per client; the same gap applies.
thread_local std::chrono::steady_clock::rep t_last_inline_write = 0;

std::atomic<std::uint64_t> g_next_session_id{0};

// A queue that holds no memory while it is empty: std::deque allocates its
// first block when it is made and keeps one after it drains, and an idle
// session has two queues.
template <class T>
class IdleFreeQueue {
public:
    bool empty() const { return !q_ || q_->empty(); }
    std::size_t size() const { return q_ ? q_->size() : 0; }
    T& front() { return q_->front(); }
    void push_back(T item) {
        if (!q_) q_ = std::make_unique<std::deque<T>>();
        q_->push_back(std::move(item));
    }
    void pop_front() {
        q_->pop_front();
        if (q_->empty()) q_.reset();
    }
    void clear() { q_.reset(); }

private:
    std::unique_ptr<std::deque<T>> q_;
};

// The read buffer of a session. Beast makes room in it for a message
// before any byte of the message has arrived (a whole frame's worth, 1.5
// kB); at the start of a message this buffer offers only a little, so an
// idle session holds 64 bytes. Once part of a message is in, the message
// gets the room it needs, as before: what is read from the socket does not
// change, only how much of it is copied out at the first step.
template <class Stream>
class MessageBuffer {
public:
    using const_buffers_type = beast::flat_buffer::const_buffers_type;
    using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;

    static constexpr std::size_t kFirstStep = 64;

    explicit MessageBuffer(const Stream& ws) : ws_(ws) {}

    std::size_t size() const { return b_.size(); }
    std::size_t max_size() const {
        if (b_.size() == 0 && ws_.is_message_done()) return std::min(kFirstStep, b_.max_size());
        return b_.max_size();
    }
    std::size_t capacity() const { return b_.capacity(); }
    const_buffers_type data() const { return b_.data(); }
    mutable_buffers_type data() { return b_.data(); }
    mutable_buffers_type prepare(std::size_t n) { return b_.prepare(n); }
    void commit(std::size_t n) { b_.commit(n); }
    // Everything read is taken at once; the memory goes with it.
    void consume_all() {
        b_.consume(b_.size());
        b_.shrink_to_fit();
    }
    void consume(std::size_t n) { b_.consume(n); }

private:
    const Stream& ws_;
    beast::flat_buffer b_;
};

// Queues `job` to run on the network thread of `ctx`; the first job of a
// burst posts the one handler that runs them all there, each in place.
void post_feed_wakeup(const std::shared_ptr<ServerCore>& core, asio::io_context& ctx, FeedWakeups& batch,
                      std::move_only_function<void()> job) {
    {
        std::lock_guard lk(batch.mu);
        batch.pending.push_back(std::move(job));
        if (batch.posted) return;
        batch.posted = true;
    }
    asio::post(ctx, [core, &batch] {
        std::vector<std::move_only_function<void()>> jobs;
        {
            std::lock_guard lk(batch.mu);
            jobs.swap(batch.pending);
            batch.posted = false;
        }
        for (auto& job : jobs) job();
    });
}

class WsServerSession final : public WsSession, public Stoppable, public std::enable_shared_from_this<WsServerSession> {
public:
    WsServerSession(std::shared_ptr<ServerCore> core, beast::tcp_stream stream, Request req, WsCallbacks cb)
        : core_(std::move(core)),
          ws_(std::move(stream)),
          req_(std::move(req)),
          cb_(std::move(cb)),
          id_(++g_next_session_id),
          strand_lock_(connection_lock(ws_.get_executor())),
          rbuf_(ws_) {
        // Every connection lives on one of the server's contexts.
        auto& ctx = asio::query(ws_.get_executor(), asio::execution::context);
        io_ = &static_cast<asio::io_context&>(ctx);
        wakeups_ = &core_->feed_wakeups_of(ctx);
    }

    ~WsServerSession() override {
        if (reg_) core_->remove(*reg_);
    }

    void start(http::request<http::string_body> upgrade, WsRouteOptions options) {
        upgrade_ = std::move(upgrade);
        reg_ = core_->add(weak_from_this());
        if (!reg_) return;
        ws_.next_layer().set_owner(weak_from_this());
        beast::get_lowest_layer(ws_).expires_never();
        configure_server_websocket(ws_, core_->opts, options.max_message_bytes);
        ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
            self->upgrade_ = {};
            if (ec) {
                ws_log().debug("websocket handshake failed", {{"error", ec.message()}});
                return;
            }
            self->open_ = true;
            self->deliver([](WsServerSession& s) {
                if (s.cb_.on_open) s.cb_.on_open(s.shared_from_this());
            });
            self->read_next();
            if (self->stop_requested_) self->close(1001, "server stopping");
        });
    }

    // ---- WsSession ----

    bool send_text(std::string text) override { return enqueue({Out::Text, std::move(text), 0}); }
    bool send_shared_text(std::shared_ptr<const std::string> text) override {
        Out item{Out::Text, {}, 0};
        item.shared = std::move(text);
        return enqueue(std::move(item));
    }
    bool send_binary(std::string data) override { return enqueue({Out::Binary, std::move(data), 0}); }
    bool ping(std::string payload) override {
        if (payload.size() > 125) payload.resize(125);
        return enqueue({Out::Ping, std::move(payload), 0});
    }
    void close(std::uint16_t code, std::string reason) override {
        if (reason.size() > 123) reason.resize(123);
        enqueue({Out::Close, std::move(reason), code});
    }
    bool is_open() const override { return open_ && !closing_; }
    std::size_t queued() const override {
        std::lock_guard lk(mu_);
        return out_.size();
    }
    void attach_feed(std::shared_ptr<WsFeed> feed) override {
        asio::post(ws_.get_executor(), [self = shared_from_this(), feed = std::move(feed)]() mutable {
            self->feed_reg_ = {};
            self->feed_.reset();
            if (!self->is_open() || !feed) return;
            self->feed_ = std::move(feed);
            std::weak_ptr<WsServerSession> weak = self;
            self->feed_reg_ = self->feed_->on_ready([weak] {
                if (auto s = weak.lock()) s->feed_wake();
            });
            self->on_feed_ready();
        });
    }
    bool wait_for_room(std::chrono::milliseconds timeout) override {
        std::unique_lock lk(mu_);
        auto room = [&] {
            return out_.size() <= core_->opts.ws_max_queued_messages / 2 &&
                   out_bytes_ <= core_->opts.ws_max_queued_bytes / 2;
        };
        room_cv_.wait_for(lk, timeout, [&] { return !open_ || closing_ || room(); });
        return open_ && !closing_ && room();
    }
    const Request& request() const override { return req_; }
    std::uint64_t id() const override { return id_; }

    // ---- Stoppable ----

    void begin_stop() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->open_) {
                self->close(1001, "server stopping");
            } else {
                self->stop_requested_ = true;  // the handshake is still running
            }
        });
    }
    void force_close() override {
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
        });
    }

private:
    struct Out {
        enum Kind { Text, Binary, Ping, Close } kind;
        std::string data;
        std::uint16_t code;
        std::shared_ptr<const std::string> shared;  // the text instead of `data`, when set

        std::size_t size() const { return shared ? shared->size() : data.size(); }
    };

    bool enqueue(Out item) {
        bool start = false;
        {
            std::lock_guard lk(mu_);
            if (!open_ || closing_) return false;
            if (item.kind == Out::Close) {
                closing_ = true;
                room_cv_.notify_all();
            } else if (out_.size() + 1 > core_->opts.ws_max_queued_messages ||
                       out_bytes_ + item.size() > core_->opts.ws_max_queued_bytes) {
                // A peer that does not read cannot take a close frame either.
                closing_ = true;
                out_.clear();
                out_bytes_ = 0;
                ws_log().warn("websocket send queue overflow, closing", {{"session", id_}});
                force_close();
                room_cv_.notify_all();
                return false;
            }
            out_bytes_ += item.size();
            out_.push_back(std::move(item));
            if (!writing_) {
                writing_ = true;
                start = true;
            }
        }
        if (start) asio::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
        return true;
    }

    // Any thread: the feed may have more. A running write loop takes it when
    // its queue runs dry, so only an idle session is woken.
    void feed_wake() {
        if (writing_.load()) return;
        if (feed_posted_.exchange(true)) return;
        // None of the connection's handlers runs: this thread writes what
        // the feed holds itself, with no network thread woken for it.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto last = last_inline_write_.load(std::memory_order_relaxed);
        const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kBurstGap).count();
        const bool after_pause = now - last >= gap && now - t_last_inline_write >= gap;
        if (after_pause && strand_lock_ && strand_lock_->try_enter()) {
            std::lock_guard held(*strand_lock_, std::adopt_lock);
            feed_posted_ = false;
            last_inline_write_.store(now, std::memory_order_relaxed);
            t_last_inline_write = now;
            on_feed_ready();
            return;
        }
        post_feed_wakeup(core_, *io_, *wakeups_, [self = shared_from_this()] {
            // On the session's own thread, outside any connection's handler:
            // the strand runs it in place.
            asio::dispatch(self->ws_.get_executor(), [self] {
                self->feed_posted_ = false;
                self->on_feed_ready();
            });
        });
    }

    // Strand: starts the write loop when the feed gave something.
    void on_feed_ready() {
        if (writing_.load() || !take_feed()) return;
        bool start = false;
        {
            std::lock_guard lk(mu_);
            if (!writing_ && !out_.empty()) {
                writing_ = true;
                start = true;
            }
        }
        if (start) write_next();
    }

    // Strand: moves what the feed holds into the queue, as much as half the
    // queue takes. False when nothing was added.
    bool take_feed() {
        if (!feed_) return false;
        if (!is_open()) {
            feed_reg_ = {};
            feed_.reset();
            return false;
        }
        const auto max = std::max<std::size_t>(1, std::min(kFeedBatch, core_->opts.ws_max_queued_messages / 2));
        feed_batch_.clear();
        if (!feed_->take(feed_batch_, max)) {
            feed_reg_ = {};
            feed_.reset();
        }
        if (feed_batch_.empty()) return false;
        std::lock_guard lk(mu_);
        if (!open_ || closing_) return false;
        for (auto& text : feed_batch_) {
            Out item{Out::Text, {}, 0};
            item.shared = std::move(text);
            out_bytes_ += item.size();
            out_.push_back(std::move(item));
        }
        feed_batch_.clear();
        return true;
    }

    // Strand: writes the queue, refilling it from the feed whenever it runs
    // dry. Text and binary messages are framed straight into the write
    // buffer, as many as it takes, and leave in one write; pings and the
    // close go through the WebSocket one at a time.
    void write_next() {
        auto& sink = ws_.next_layer();
        Out item;
        for (;;) {
            bool framed = false;
            {
                std::lock_guard lk(mu_);
                if (!open_ || sink.finished()) {
                    writing_ = false;
                    return;
                }
                while (!out_.empty() && (out_.front().kind == Out::Text || out_.front().kind == Out::Binary) &&
                       sink.has_room()) {
                    auto& next = out_.front();
                    std::string_view bytes = next.shared ? std::string_view(*next.shared) : std::string_view(next.data);
                    sink.append_frame(next.kind == Out::Text ? 0x1 : 0x2, bytes);
                    out_bytes_ -= next.size();
                    out_.pop_front();
                    framed = true;
                }
                if (!out_.empty() && out_.front().kind != Out::Text && out_.front().kind != Out::Binary) {
                    item = std::move(out_.front());
                    out_.pop_front();
                    out_bytes_ -= item.size();
                    break;
                }
                if (!out_.empty()) {
                    // The write buffer is full: go on once the socket took some.
                    if (framed) room_cv_.notify_all();
                    sink.on_room([self = shared_from_this()] { self->write_next(); });
                    return;
                }
            }
            if (framed) room_cv_.notify_all();
            if (take_feed()) continue;
            {
                std::lock_guard lk(mu_);
                if (!out_.empty()) continue;
                writing_ = false;
            }
            // A wake that came while this loop ran was left to it: look once
            // more now that the session counts as idle.
            if (!take_feed()) return;
            std::lock_guard lk(mu_);
            if (writing_) return;  // a sender started the loop again
            writing_ = true;
        }
        room_cv_.notify_all();
        current_ = std::move(item.data);
        auto done = [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
                {
                    std::lock_guard lk(self->mu_);
                    self->writing_ = false;
                }
                self->room_cv_.notify_all();
                return;
            }
            self->write_next();
        };
        if (item.kind == Out::Ping) {
            ws_.async_ping(websocket::ping_data(current_.data(), current_.size()), std::move(done));
            return;
        }
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(item.code), current_),
                        [self = shared_from_this()](beast::error_code) {
                            std::lock_guard lk(self->mu_);
                            self->writing_ = false;
                        });
    }

    void read_next() {
        ws_.async_read(rbuf_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            WsCloseInfo info;
            // The peer's close frame may have reached our close() rather than this read.
            if (ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
                info.code = static_cast<std::uint16_t>(ws_.reason().code);
                info.reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
            }
            {
                std::lock_guard lk(mu_);
                open_ = false;
                out_.clear();
                out_bytes_ = 0;
            }
            feed_reg_ = {};
            feed_.reset();
            room_cv_.notify_all();
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            deliver([info = std::move(info)](WsServerSession& s) {
                auto cb = std::move(s.cb_);
                s.cb_ = {};
                if (cb.on_close) cb.on_close(s.shared_from_this(), info);
            });
            return;
        }
        if (input_refused_) {
            // Failed already: what the peer sends before its close reply is dropped.
            rbuf_.consume_all();
            return read_next();
        }
        if (ws_.got_text() &&
            !text_ends_on_whole_char(std::string_view(static_cast<const char*>(rbuf_.data().data()), rbuf_.size()))) {
            // Invalid text fails the connection (1007), as Beast does for
            // every other invalid byte; the message is not delivered.
            ws_log().debug("websocket text message is not UTF-8, closing", {{"session", id_}});
            rbuf_.consume_all();
            input_refused_ = true;
            close(static_cast<std::uint16_t>(websocket::close_code::bad_payload), {});
            return read_next();
        }
        WsMessage msg{!ws_.got_text(), beast::buffers_to_string(rbuf_.data())};
        rbuf_.consume_all();
        ++pending_in_;
        deliver([msg = std::move(msg)](WsServerSession& s) mutable {
            if (s.cb_.on_message) s.cb_.on_message(s.shared_from_this(), std::move(msg));
            if (s.pending_in_-- == kMaxPendingIn) {
                asio::post(s.ws_.get_executor(), [self = s.shared_from_this()] {
                    if (self->read_paused_) {
                        self->read_paused_ = false;
                        self->read_next();
                    }
                });
            }
        });
        if (pending_in_ >= kMaxPendingIn) {
            read_paused_ = true;
        } else {
            read_next();
        }
    }

    // Runs `job` on the pool after every job delivered before it.
    void deliver(std::move_only_function<void(WsServerSession&)> job) {
        bool start;
        {
            std::lock_guard lk(jobs_mu_);
            jobs_.push_back(std::move(job));
            start = !draining_;
            draining_ = true;
        }
        if (start) post_to_pool([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        for (;;) {
            std::move_only_function<void(WsServerSession&)> job;
            {
                std::lock_guard lk(jobs_mu_);
                if (jobs_.empty()) {
                    draining_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job(*this);
            } catch (const std::exception& e) {
                ws_log().error("websocket handler failed", {{"path", req_.path}, {"error", e.what()}});
            }
        }
    }

    std::shared_ptr<ServerCore> core_;
    websocket::stream<CoalescingStream<beast::tcp_stream>> ws_;
    http::request<http::string_body> upgrade_;
    Request req_;
    WsCallbacks cb_;  // used on the pool only
    const std::uint64_t id_;
    const std::shared_ptr<StrandLock> strand_lock_;  // held by every handler of the connection
    asio::io_context* io_ = nullptr;    // the context the connection lives on
    FeedWakeups* wakeups_ = nullptr;    // and its wake-up batch (the core owns both)
    std::optional<std::uint64_t> reg_;

    // outgoing
    mutable std::mutex mu_;
    IdleFreeQueue<Out> out_;
    std::size_t out_bytes_ = 0;
    std::condition_variable room_cv_;  // signalled when the queue shrinks or the session closes
    std::atomic<bool> writing_{false};  // changed under mu_; read without it by feed_wake
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    std::string current_;  // the ping payload or close reason being written
    // the feed (strand only, but feed_posted_)
    std::shared_ptr<WsFeed> feed_;
    core::WaitRegistration feed_reg_;
    std::vector<std::shared_ptr<const std::string>> feed_batch_;
    std::atomic<bool> feed_posted_{false};
    // steady_clock ticks of the last write done by a waking thread
    std::atomic<std::chrono::steady_clock::rep> last_inline_write_{0};

    // incoming
    MessageBuffer<websocket::stream<CoalescingStream<beast::tcp_stream>>> rbuf_;
    std::atomic<std::size_t> pending_in_{0};
    bool read_paused_ = false;     // strand only
    bool input_refused_ = false;   // strand only: a message failed the connection
    bool stop_requested_ = false;  // strand only

    std::mutex jobs_mu_;
    IdleFreeQueue<std::move_only_function<void(WsServerSession&)>> jobs_;
    bool draining_ = false;
};

}  // namespace

void start_websocket(std::shared_ptr<ServerCore> core, beast::tcp_stream stream, http::request<http::string_body> upgrade,
                     Request request, WsCallbacks callbacks, WsRouteOptions options) {
    auto s = std::make_shared<WsServerSession>(std::move(core), std::move(stream), std::move(request),
                                               std::move(callbacks));
    s->start(std::move(upgrade), options);
}

}  // namespace orvo::net::detail
