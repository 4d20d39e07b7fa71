/*
 * Serves HTTP/1 over Boost.Asio and Beast: a listener accepts sockets, and each accepted socket
 * gets a session that reads a request, has the route table run it, writes the answer and reads
 * again. Handlers run on the thread pool unless their plan is non-blocking, and results are posted
 * back to the connection's executor, where the session's fields and socket are used. A streamed
 * body crosses threads the other way, through a bounded queue filled by a producer on the pool.
 * Sessions hold the shared core and register in it weakly, which is how stop finds them, asks them
 * to finish and then forces the rest.
 */
#include "net/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <thread>

#include "core/ip_address.h"
#include "core/log.h"
#include "core/log_throttle.h"
#include "core/runtime.h"
#include "core/thread_name.h"
#include "net/locked_strand.h"
#include "net/request_head.h"
#include "net/response_head.h"
#include "net/server_core.h"
#include "net/socket_util.h"

namespace orvo::net {

namespace detail {

const core::Logger& server_log() {
    static const core::Logger l("orvo_net::server");
    return l;
}

void post_to_pool(std::move_only_function<void()> job) { core::Runtime::global().post(std::move(job), "http"); }

// free_ counts workers that can take a job, including those just started. Crediting a new one at
// once keeps a burst from starting too few or too many: with free_ 0, the first job gives 1 > 0,
// starts a worker and sets free_ to 1; a second job before that worker runs gives 2 > 1 and starts
// another.
void Dispatcher::submit(std::move_only_function<void()> job) {
    bool start;
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(job));
        // A copy of the queue's size that a lingering worker can poll without taking mu_.
        queued_.store(queue_.size(), std::memory_order_release);
        start = queue_.size() > free_;
        if (start) ++free_;
    }
    if (start) post_to_pool([self = shared_from_this()] { self->drain(); });
}

// Runs jobs until the queue stays empty for the linger time. A lingering worker still counts as
// free, so a job arriving then makes 1 > 1 false in submit and is picked up here without another
// trip through the pool.
void Dispatcher::drain() {
    constexpr auto kLinger = std::chrono::microseconds(50);
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lk(mu_);
            if (queue_.empty()) {
                lk.unlock();
                auto until = std::chrono::steady_clock::now() + kLinger;
                while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
                lk.lock();
                // The second look at the queue and the decrement share one hold of mu_. Otherwise
                // submit could count on this worker just as it leaves, and the job would sit in
                // the queue with nobody to run it.
                if (queue_.empty()) {
                    --free_;
                    return;
                }
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
            --free_;
        }
        try {
            job();
        } catch (const std::exception& e) {
            server_log().error("request task failed", {{"error", e.what()}});
        }
        // Declared after `job`, so this lock is released before the job's captures are destroyed
        // at the end of the round.
        std::lock_guard lk(mu_);
        ++free_;
    }
}

namespace {

// Checked before a chunk is added, so the queue can pass it by one chunk. Bytes of the chunk being
// written still count.
constexpr std::size_t kStreamQueueBytes = 1u << 20;
constexpr std::size_t kKeptHeadBytes = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Integer division catches the whole 1xx range: 199 / 100 is 1, 200 / 100 is 2.
bool no_body_status(int status) { return status / 100 == 1 || status == 204 || status == 304; }

// A length a header may announce: 1 to 19 decimal digits.
bool all_digits(std::string_view s) {
    // The largest 19-digit number, 9999999999999999999, still fits an unsigned 64-bit integer, so
    // the later std::stoull cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// One connection. Pending handlers own it through shared_from_this, so it lives as long as some
// read, write, job or producer holds it, and its destructor takes it off the core's list.
class HttpSession : public Stoppable, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<ServerCore> core, tcp::socket socket, std::string peer_address, std::uint16_t peer_port,
                bool remote = false)
        : core_(std::move(core)),
          stream_(std::move(socket)),
          peer_address_(std::move(peer_address)),
          peer_port_(peer_port),
          remote_(remote),
          idle_timer_(stream_.get_executor()) {}

    ~HttpSession() override {
        if (id_) core_->remove(*id_);
    }

    // Separate from the constructor because weak_from_this and shared_from_this work only once a
    // shared_ptr owns the session.
    void start() {
        id_ = core_->add(weak_from_this());
        if (!id_) return;  // stopping: the socket closes with us
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
    }

    // Called from the stopping thread, so the work is posted to the connection's executor. A
    // session waiting for a request closes now; a busy one finishes its answer, and write_response
    // then closes because stopping_ is set. A stream has no foreseeable end, so it is told to give
    // up.
    void begin_stop() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->stream_state_) self->stream_gone();
            if (!self->busy_) self->close();
        });
    }

    void force_close() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->stream_state_) self->stream_gone();
            self->close();
        });
    }

private:
    // ---- reading a request ----

    void read_request() {
        if (stopping_) return close();
        busy_ = false;
        parser_.emplace();
        limit_request_parser(*parser_, core_->opts);
        // One timer per connection, armed far apart: each read only moves
        // the deadline it checks when it fires.
        read_deadline_ = std::chrono::steady_clock::now() + core_->opts.idle_timeout;
        reading_ = true;
        if (!timer_armed_) arm_idle_timer();
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // From here the session is busy and begin_stop lets it finish. A request without a body is
    // complete already and skips both the interim answer and the second read.
    void on_header(beast::error_code ec) {
        if (ec) return read_failed(ec);
        busy_ = true;
        if (parser_->is_done()) return on_request();
        auto& req = parser_->get();
        auto expect = req[http::field::expect];
        if (!expect.empty() && iequals(expect, "100-continue")) {
            // The client may hold back its body until it sees this, so the body read starts only
            // after the write. kContinue is static and stays valid for the whole asynchronous
            // write.
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec2, std::size_t) {
                                  if (ec2) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->read_failed(ec);
            self->on_request();
        });
    }

    void read_failed(beast::error_code ec) {
        // A status of 0 means there is nothing to answer.
        if (int status = read_failure_status(ec)) return answer_and_close(status);
        close();  // gone, reset, timed out or cut short
    }

    // The request may not have been parsed, so version_ and head_ could still describe the
    // previous one on this connection. They are set to plain HTTP/1.1 with a body, and keep_alive_
    // = false makes write_response close afterwards.
    void answer_and_close(int status) {
        reading_ = false;
        keep_alive_ = false;
        version_ = 11;
        head_ = false;
        write_response(Response::text(status, std::string(status_reason(status))));
    }

    // Copies what the response writers need into fields, then has the route table plan the
    // request. Clearing reading_ first takes the session out of the idle timer's reach, so a slow
    // handler is not cut off by the read deadline.
    void on_request() {
        reading_ = false;
        auto& msg = parser_->get();
        keep_alive_ = msg.keep_alive();
        version_ = msg.version();
        head_ = msg.method() == http::verb::head;

        bool upgrade = false;
        Request req = request_from_message(msg, upgrade);
        req.peer_address = peer_address_;
        req.peer_port = peer_port_;
        req.remote = remote_;

        auto plan = core_->table->plan(req, upgrade);
        if (plan.non_blocking) {
            // Answered here, on the network thread: no hop to the pool and back.
            DispatchResult result = core_->table->run(std::move(plan), req);
            return answer(std::move(req), std::move(result));
        }
        // The job holds the session while the handler runs. Only the handler runs on the pool: the
        // answer is posted back because the socket and the session's fields belong to the
        // connection's executor.
        core_->dispatcher->submit(
            [self = shared_from_this(), req = std::move(req), plan = std::move(plan)]() mutable {
                DispatchResult result = self->core_->table->run(std::move(plan), req);
                asio::post(self->stream_.get_executor(),
                           [self, req = std::move(req), result = std::move(result)]() mutable {
                               self->answer(std::move(req), std::move(result));
                           });
            });
    }

    void answer(Request req, DispatchResult result) {
        if (result.ws) return upgrade(std::move(req), std::move(*result.ws), result.ws_options);
        write_response(std::move(result.response));
    }

    void upgrade(Request req, WsCallbacks callbacks, WsRouteOptions options) {
        if (stopping_) return close();
        // Must come before the socket is moved out: the read deadline has no meaning for the
        // WebSocket session.
        idle_timer_.cancel();
        auto msg = parser_->release();
        start_websocket(core_, beast::tcp_stream(std::move(stream_)), std::move(msg), std::move(req), std::move(callbacks), options);
        // This session ends here; the WebSocket session owns the socket now.
    }

    // ---- writing a response ----

    void write_response(Response resp) {
        if (resp.stream) return begin_stream(std::move(resp));
        bool keep = keep_alive_ && !stopping_;
        std::optional<std::size_t> length;
        if (no_body_status(resp.status)) {
            // neither body nor length
        } else {
            length = resp.body.size();
            // For HEAD the length is announced but body_ stays empty: a 1,200-byte page sends
            // content-length 1200 and no body bytes.
            if (!head_) body_ = std::move(resp.body);
        }
        head_bytes_.clear();
        append_response_head(head_bytes_, resp, version_, keep, length);
        std::array<asio::const_buffer, 2> bytes{asio::buffer(head_bytes_), asio::buffer(body_)};
        asio::async_write(stream_, bytes, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
            self->body_ = std::string();
            // A quiet connection keeps no large head.
            if (self->head_bytes_.capacity() > kKeptHeadBytes) self->head_bytes_ = std::string();
            if (ec || !keep) return self->close();
            self->read_request();
        });
    }

    template <typename Message>
    static void copy_headers(const Response& resp, Message& res, bool& keep) {
        // Framing headers are left out because the caller decides how the body is delimited.
        // insert, unlike set, keeps repeated names, so several Set-Cookie headers all go out.
        for (const auto& [name, value] : resp.headers) {
            if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) continue;
            if (iequals(name, "connection")) {
                if (iequals(value, "close")) keep = false;
                continue;
            }
            res.insert(name, value);
        }
    }

    // ---- streamed bodies ----

    struct StreamState {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::string> chunks;
        std::size_t queued = 0;
        bool writing = false;
        bool finished = false;
        bool gone = false;
        core::CancellationToken token;
    };

    // The producer's handle. It owns the session, so the stream state stays valid until the
    // producer returns, even if the client left long before.
    class Writer final : public StreamWriter {
    public:
        explicit Writer(std::shared_ptr<HttpSession> s) : s_(std::move(s)) {}
        bool write(std::string_view data) override { return s_->stream_push(data); }
        bool closed() const override { return s_->stream_state_->token.is_cancelled(); }
        const core::CancellationToken& gone() const override { return s_->stream_state_->token; }

    private:
        std::shared_ptr<HttpSession> s_;
    };

    // Sends the head, then starts the producer on the pool. A stream ends with its connection, so
    // keep-alive is off whatever the headers say, and stream_state_ is set at most once per
    // session.
    void begin_stream(Response resp) {
        stream_state_ = std::make_shared<StreamState>();
        stream_res_.emplace();
        stream_res_->version(version_);
        stream_res_->result(static_cast<unsigned>(resp.status));
        bool keep = false;
        copy_headers(resp, *stream_res_, keep);
        stream_res_->keep_alive(false);
        // A producer that knows its length says so with content-length: the
        // body then goes out as it is, unchunked.
        auto length = resp.headers.get("content-length");
        // With content-length 5000 the body goes out raw; without one, HTTP/1.1 uses chunks.
        // HTTP/1.0 knows no chunks, so there a body of unknown length ends when the connection
        // closes.
        chunked_ = version_ >= 11 && !(length && all_digits(*length));
        if (chunked_) {
            stream_res_->chunked(true);
        } else if (length && all_digits(*length)) {
            stream_res_->content_length(std::stoull(std::string(*length)));
        }
        // The serializer refers to the message, so both are members that last through the
        // asynchronous header write.
        stream_sr_.emplace(*stream_res_);
        http::async_write_header(stream_, *stream_sr_,
                                 [self = shared_from_this(), producer = std::move(resp.stream)](
                                     beast::error_code ec, std::size_t) mutable {
                                     if (ec) {
                                         self->stream_gone();
                                         return self->close();
                                     }
                                     if (self->head_) return self->close();
                                     self->watch_client();
                                     post_to_pool([self, producer = std::move(producer)] {
                                         Writer w(self);
                                         try {
                                             // A stop may have cancelled the stream between the
                                             // post and this point.
                                             if (!self->stream_state_->token.is_cancelled()) producer(w);
                                         } catch (const std::exception& e) {
                                             server_log().error("stream producer failed", {{"error", e.what()}});
                                         }
                                         // Also reached after a std::exception from the producer:
                                         // without it nothing would schedule the final
                                         // write_next_chunk, and the connection would stay open.
                                         self->stream_finished();
                                     });
                                 });
    }

    // A read that only ends when the client goes away (or sends more, which
    // is dropped: the connection closes after the stream anyway).
    void watch_client() {
        stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // The socket is not closed here. The producer sees write return false or the token
            // cancelled, returns, and stream_finished leads to write_next_chunk, which closes.
            if (ec) return self->stream_gone();
            self->watch_client();
        });
    }

    // Blocks the producer while the queue is full. With 1,000,000 bytes queued a 200,000-byte
    // chunk is still taken; the next waits until the total drops below 1,048,576. It must not be
    // called on the connection's executor, where the writes that make room complete.
    bool stream_push(std::string_view data) {
        auto& st = *stream_state_;
        std::unique_lock lk(st.mu);
        st.cv.wait(lk, [&] { return st.gone || st.queued < kStreamQueueBytes; });
        if (st.gone) return false;
        if (data.empty()) return true;  // an empty chunk would end the body
        st.chunks.emplace_back(data);
        st.queued += data.size();
        if (!st.writing) {
            st.writing = true;
            // post does not run the handler inline, which matters here because mu is held and
            // write_next_chunk locks it.
            asio::post(stream_.get_executor(), [self = shared_from_this()] { self->write_next_chunk(); });
        }
        return true;
    }

    void stream_finished() {
        auto& st = *stream_state_;
        std::lock_guard lk(st.mu);
        st.finished = true;
        // If a write is under way, its completion calls write_next_chunk, which finds `finished`
        // once the queue is empty.
        if (!st.writing) {
            st.writing = true;
            asio::post(stream_.get_executor(), [self = shared_from_this()] { self->write_next_chunk(); });
        }
    }

    // Can run more than once, from a stop, a failed write or the watching read. `gone` is set
    // under mu so that a producer about to wait on cv cannot miss the wake-up.
    void stream_gone() {
        auto& st = *stream_state_;
        {
            std::lock_guard lk(st.mu);
            st.gone = true;
        }
        st.cv.notify_all();
        st.token.cancel();
    }

    // Writes one chunk and continues from its completion until the queue is empty. Then it either
    // clears `writing`, so the next push posts it again, or, after the producer finished, ends the
    // body. When it closes, `writing` stays true and nothing more is posted.
    void write_next_chunk() {
        auto& st = *stream_state_;
        bool last = false;
        {
            std::lock_guard lk(st.mu);
            if (st.gone) return close();
            if (st.chunks.empty()) {
                if (!st.finished) {
                    st.writing = false;
                    return;
                }
                last = true;
            } else {
                current_ = std::move(st.chunks.front());
                st.chunks.pop_front();
            }
        }
        auto done = [self = shared_from_this(), last](beast::error_code ec, std::size_t) {
            auto& s = *self->stream_state_;
            if (ec || last) {
                if (ec) self->stream_gone();
                return self->close();
            }
            {
                std::lock_guard lk(s.mu);
                // Subtracted only after the write, so a slow client holds the producer back.
                // current_ is untouched until the next chunk, so its size is still right.
                s.queued -= self->current_.size();
            }
            s.cv.notify_all();
            self->write_next_chunk();
        };
        if (last) {
            if (chunked_) return asio::async_write(stream_, http::make_chunk_last(), std::move(done));
            // An unchunked body needs no end mark: its length or the closing connection ends it.
            return close();
        }
        if (chunked_) {
            asio::async_write(stream_, http::make_chunk(asio::buffer(current_)), std::move(done));
        } else {
            asio::async_write(stream_, asio::buffer(current_), std::move(done));
        }
    }

    void arm_idle_timer() {
        timer_armed_ = true;
        idle_timer_.expires_at(read_deadline_);
        // A weak pointer, so a waiting timer does not keep a finished session alive.
        idle_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (auto self = weak.lock()) self->on_idle_timer(ec);
        });
    }

    // A connection waiting for (the rest of) a request past its deadline
    // is closed; one that is busy re-arms at its next read.
    void on_idle_timer(beast::error_code ec) {
        timer_armed_ = false;
        if (ec || !reading_ || !stream_.is_open()) return;
        if (std::chrono::steady_clock::now() >= read_deadline_) return close();
        arm_idle_timer();
    }

    // May be called repeatedly. Closing the socket ends its pending operations with an error, and
    // their handlers then drop their hold on the session.
    void close() {
        idle_timer_.cancel();
        beast::error_code ec;
        if (stream_.is_open()) {
            stream_.shutdown(tcp::socket::shutdown_send, ec);
            stream_.close(ec);
        }
    }

    std::shared_ptr<ServerCore> core_;
    // A plain socket: the connection's deadline is its own timer, and a
    // WebSocket upgrade wraps the socket in the stream the WebSocket needs.
    tcp::socket stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string peer_address_;
    std::uint16_t peer_port_;
    bool remote_;
    // Built from stream_'s executor, so it must be declared after stream_.
    asio::steady_timer idle_timer_;
    std::chrono::steady_clock::time_point read_deadline_;
    bool reading_ = false;
    bool timer_armed_ = false;
    std::string head_bytes_;
    std::string body_;
    // Empty when the core refused the session; the destructor then has nothing to remove.
    std::optional<std::uint64_t> id_;
    bool busy_ = false;
    bool stopping_ = false;
    bool keep_alive_ = true;
    bool head_ = false;
    // Beast's form of the version: 11 is HTTP/1.1, 10 is HTTP/1.0.
    unsigned version_ = 11;

    std::shared_ptr<StreamState> stream_state_;
    std::optional<http::response<http::empty_body>> stream_res_;
    std::optional<http::response_serializer<http::empty_body>> stream_sr_;
    bool chunked_ = true;
    std::string current_;
    char drain_[512];
};

}  // namespace
}  // namespace detail

using namespace detail;

// The acceptor, timer and work guards refer to contexts inside `core`, which is declared first and
// so destroyed last. Handlers capture a bare `this`, which holds because stop joins the network
// threads before this goes away.
struct HttpServer::Impl {
    std::shared_ptr<ServerCore> core;
    std::optional<tcp::acceptor> acceptor;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::steady_timer> retry_timer;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    // The bound address, registered as one of the program's own listeners
    // (which connections made for sandboxed code may never reach).
    std::optional<tcp::endpoint> bound;
    std::optional<core::LogThrottle> refusals;
    bool started = false;
    bool stopped = false;

    void wait_accept() {
        acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
            if (ec) return;  // closed
            accept_ready();
        });
    }

    // Takes connections until the non-blocking accept4 reports none left, then waits again.
    // Interrupted calls and clients that gave up while queued are skipped.
    void accept_ready() {
        for (;;) {
            sockaddr_storage ss{};
            socklen_t len = sizeof(ss);
            int fd = ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&ss), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                server_log().warn("accept failed", {{"error", std::strerror(errno)}});
                // Out of descriptors or memory: try again a little later.
                retry_timer->expires_after(std::chrono::milliseconds(100));
                retry_timer->async_wait([this](beast::error_code ec) {
                    if (!ec) wait_accept();
                });
                return;
            }
            on_accepted(fd);
        }
        wait_accept();
    }

    // Takes over fd: closed by hand if assign fails, by `sock` on every later return. The accept
    // filter runs before any byte is read, and one that throws a std::exception counts as a
    // refusal.
    void on_accepted(int fd) {
        tcp::socket sock(detail::make_connection_strand(core->connection_io()));
        beast::error_code ec;
        auto proto = acceptor->local_endpoint(ec).protocol();
        sock.assign(proto, fd, ec);
        if (ec) {
            ::close(fd);
            return;
        }
        auto remote = sock.remote_endpoint(ec);
        if (ec) return;
        PeerInfo peer{fd, remote.address().to_string(), remote.port()};
        if (core->opts.accept_filter) {
            bool ok = false;
            try {
                ok = core->opts.accept_filter(peer);
            } catch (const std::exception& e) {
                server_log().error("accept filter failed", {{"error", e.what()}});
            }
            if (!ok) {
                // Another user's program may try thousands of times a second.
                if (auto left_out = refusals->admit()) {
                    server_log().warn("connection refused at accept",
                                      {{"peer", peer.address}, {"port", peer.port}, {"suppressed", *left_out}});
                }
                return;  // closes with `sock`
            }
        }
        sock.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(core, std::move(sock), std::move(peer.address), peer.port)->start();
    }
};

HttpServer::HttpServer(Router router, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    // Read before `options` is moved into the core.
    impl_->refusals.emplace(options.refused_log_interval);
    impl_->core = std::make_shared<ServerCore>(std::move(options));
    impl_->core->table = std::make_unique<RouteTable>(std::move(router));
}

// Does nothing if the server was never started or was already stopped.
HttpServer::~HttpServer() { stop(); }

// Binds, listens, then starts the network threads. `started` is set only at the end, so after a
// returned error start can be called again. The host must be a literal address: make_address does
// not resolve names.
std::expected<void, std::string> HttpServer::start() {
    auto& im = *impl_;
    if (im.started) return std::unexpected(std::string("server already started"));
    auto& core = *im.core;
    beast::error_code ec;
    auto addr = asio::ip::make_address(core.opts.host, ec);
    if (ec) return std::unexpected("bad listen address " + core.opts.host + ": " + ec.message());
    tcp::endpoint ep(addr, core.opts.port);

    int fd = ::socket(addr.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    // The acceptor, its retry timer and the close at stop share one strand:
    // several network threads run the context, and the accept handler must
    // not read the acceptor while stop closes it on another thread.
    auto accept_strand = asio::make_strand(core.io);
    im.acceptor.emplace(accept_strand);
    im.acceptor->assign(ep.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::unexpected("socket: " + ec.message());
    }
    im.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    im.acceptor->bind(ep, ec);
    if (ec) {
        im.acceptor.reset();
        return std::unexpected("bind " + core.opts.host + ":" + std::to_string(core.opts.port) + ": " + ec.message());
    }
    im.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        im.acceptor.reset();
        return std::unexpected("listen: " + ec.message());
    }
    // Asked from the socket because a configured port of 0 lets the system choose one.
    im.port = im.acceptor->local_endpoint().port();
    im.bound = im.acceptor->local_endpoint();
    ::orvo::core::register_own_listener(im.bound->data());
    im.retry_timer.emplace(accept_strand);
    // One context per network thread: a connection stays on the thread
    // that took it, and no two threads share one reactor or its queue.
    auto n = core.opts.network_threads;
    // 16 hardware threads give 8, cut to 4; 6 give 3; an unknown count of 0 gives 2.
    if (n == 0) n = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
    for (std::size_t i = 1; i < n; ++i) {
        core.more_io.push_back(std::make_unique<asio::io_context>(1));
        core.more_feed_wakeups.push_back(std::make_unique<FeedWakeups>());
    }
    // Without a guard, run would return at once on a context that has no connection yet, and its
    // thread would end.
    im.work.push_back(asio::make_work_guard(core.io));
    for (auto& io : core.more_io) im.work.push_back(asio::make_work_guard(*io));
    im.wait_accept();

    for (std::size_t i = 0; i < n; ++i) {
        asio::io_context& io = i == 0 ? core.io : *core.more_io[i - 1];
        // The thread shares ownership of the core, which holds the context it runs. An exception
        // from a handler leaves run, and calling run again carries on with the remaining work.
        im.threads.emplace_back([c = im.core, &io] {
            ::orvo::core::name_this_thread("http");
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& e) {
                    server_log().error("network thread error", {{"error", e.what()}});
                }
            }
        });
    }
    im.started = true;
    return {};
}

// Serves an already connected descriptor as a session whose requests are marked remote, with peer
// "tunnel" and port 0. On a returned error fd has not been taken over and stays the caller's to
// close.
std::expected<void, std::string> HttpServer::adopt_remote(int fd) {
    auto& im = *impl_;
    if (!im.started) return std::unexpected(std::string("server not running"));
    // A socket pair is not TCP, but the session only reads and writes it.
    tcp::socket sock(detail::make_connection_strand(im.core->connection_io()));
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) return std::unexpected("adopt: " + ec.message());
    std::make_shared<HttpSession>(im.core, std::move(sock), "tunnel", 0, true)->start();
    return {};
}

std::uint16_t HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::host() const { return impl_->core->opts.host; }

// Blocks until the network threads have ended, so it must not be called from one of them: it would
// wait for itself.
void HttpServer::stop(std::chrono::milliseconds grace) {
    auto& im = *impl_;
    if (!im.started || im.stopped) return;
    im.stopped = true;
    auto& core = *im.core;

    // Collects strong references under the lock, so that sessions are called without holding it
    // and cannot vanish meanwhile.
    auto snapshot = [&] {
        std::vector<std::shared_ptr<Stoppable>> out;
        std::lock_guard lk(core.mu);
        for (auto& [id, w] : core.sessions) {
            if (auto s = w.lock()) out.push_back(std::move(s));
        }
        return out;
    };
    {
        std::lock_guard lk(core.mu);
        // Set before the sessions are collected, so that newcomers are turned away rather than
        // missed.
        core.stopping = true;
    }
    {
        std::promise<void> closed;
        asio::post(im.acceptor->get_executor(), [&] {
            beast::error_code ec;
            im.acceptor->close(ec);
            im.retry_timer->cancel();
            closed.set_value();
        });
        // The close runs on the acceptor's strand; waiting for it keeps the captured locals valid
        // and ensures no connection is accepted after this point.
        closed.get_future().wait();
    }
    if (im.bound) ::orvo::core::unregister_own_listener(im.bound->data());
    for (auto& s : snapshot()) s->begin_stop();
    auto wait_empty = [&](std::chrono::milliseconds d) {
        std::unique_lock lk(core.mu);
        return core.changed.wait_for(lk, d, [&] { return core.sessions.empty(); });
    };
    // Sessions get `grace` to finish their answers, then are closed by force with one more second
    // to go away.
    if (!wait_empty(grace)) {
        for (auto& s : snapshot()) s->force_close();
        wait_empty(std::chrono::milliseconds(1'000));
    }
    // Dropping the guards alone would leave run waiting on unfinished operations; stop makes it
    // return regardless, so the joins can complete.
    im.work.clear();
    core.io.stop();
    for (auto& io : core.more_io) io->stop();
    for (auto& t : im.threads) t.join();
    im.threads.clear();
}

}  // namespace orvo::net
