/*
 * Runs one outbound WebSocket over Beast, with blocking calls on the outside and asynchronous
 * steps on a strand inside. Connecting goes through resolve, TCP connect, optional TLS and the
 * upgrade, and ends by fulfilling the promise that connect() waits on. From then on a read loop
 * fills the inbox of the base class, while a write loop empties a queue whose entries each carry a
 * promise for the waiting caller. State shared with callers is guarded by mu; the streams and the
 * connect state belong to the strand.
 */
#pragma once
// Internal to src/net: the Beast WebSocket client connection template.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <future>

#include "net/ws_client_conn.h"

namespace orvo::net::wsc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The one network thread of every outbound WebSocket (ws_client_plain.cpp).
asio::io_context& client_io();

// Must be owned by a shared_ptr before connect() is called: the handlers keep the object alive
// through shared_from_this().
template <bool Tls>
class Conn final : public WsClient::Impl, public std::enable_shared_from_this<Conn<Tls>> {
public:
    using Lowest = beast::tcp_stream;
    using Next = std::conditional_t<Tls, beast::ssl_stream<Lowest>, Lowest>;
    using Stream = websocket::stream<Next>;

    // The members are built in the order they are declared, and that order matters:
    // make_tls_context writes to ctx_error_, and make_stream uses strand_ and ssl_ctx_.
    Conn(ParsedUrl url, WsClientOptions opts)
        : url_(std::move(url)),
          opts_(std::move(opts)),
          strand_(asio::make_strand(client_io())),
          ssl_ctx_(make_tls_context(opts_, ctx_error_)),
          resolver_(strand_),
          timer_(strand_),
          ws_(make_stream()) {}

    using WsClient::Impl::mu;

    // Blocks the calling thread until the strand reports the outcome. Calling it on the network
    // thread would deadlock, as the steps it waits for run there.
    std::expected<void, WsError> connect() {
        if (!ctx_error_.empty()) return std::unexpected(make_error(WsError::Kind::TlsHandshake, ctx_error_));
        // The callback may come from another thread, so it only posts to the strand. The weak
        // pointer keeps the registration from holding the connection alive.
        auto reg = opts_.cancel.on_cancel([w = this->weak_from_this()] {
            if (auto self = w.lock()) asio::post(self->strand_, [self] { self->abort_connect(true); });
        });
        std::promise<std::expected<void, WsError>> done;
        auto fut = done.get_future();
        // done lives in this stack frame. fut.get() keeps the frame in place until the promise is
        // fulfilled, and done_ is cleared before that happens.
        asio::dispatch(strand_, [self = this->shared_from_this(), &done] { self->start_connect(&done); });
        auto r = fut.get();
        if (!r) return r;
        asio::dispatch(strand_, [self = this->shared_from_this()] { self->read_next(); });
        return {};
    }

    // Queues one frame and blocks until the write loop reports its result, so it must not be
    // called on the network thread either. The data is copied into the queue entry.
    std::expected<void, WsError> write(int kind, std::string_view data, std::uint16_t code) override {
        auto p = std::make_shared<std::promise<beast::error_code>>();
        auto fut = p->get_future();
        {
            std::lock_guard lk(mu);
            // Checked under the same lock as the push: nothing can be queued behind a close frame,
            // and a second close() gets Closed.
            if (ended || close_sent_) return std::unexpected(closed_error(close_info));
            if (kind == kClose) close_sent_ = true;
            out_.push_back({kind, std::string(data), code, p});
            // At most one write loop runs, since Beast allows one outstanding write at a time. A
            // running loop picks up the new entry by itself.
            if (!writing_) {
                writing_ = true;
                asio::post(strand_, [self = this->shared_from_this()] { self->write_next(); });
            }
        }
        auto ec = fut.get();
        if (ec) {
            std::lock_guard lk(mu);
            // When the read side has already seen the end, the caller gets Closed with the peer's
            // code instead of a bare write error.
            if (ended) return std::unexpected(closed_error(close_info));
            return std::unexpected(make_error(WsError::Kind::Other, "write failed: " + ec.message()));
        }
        return {};
    }

    // Called by Impl::read once it has cleared paused; on_read left no read outstanding when it
    // set that flag.
    void resume_reading() override {
        asio::post(strand_, [self = this->shared_from_this()] { self->read_next(); });
    }

    void shutdown() override {
        // The socket belongs to the strand, so the close is posted there. A read outstanding at
        // that time fails, and on_read then marks the connection as ended.
        asio::post(strand_, [self = this->shared_from_this()] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
        });
    }

private:
    struct Out {
        int kind;
        std::string data;
        std::uint16_t code;
        std::shared_ptr<std::promise<beast::error_code>> done;
    };

    // A plain connection has no TLS context at all (making one costs an
    // OpenSSL context per socket for nothing).
    struct NoTls {};
    using TlsContext = std::conditional_t<Tls, ssl::context, NoTls>;

    // Set up before the stream exists: the stream's SSL object copies the
    // verify mode from the context when it is made.
    static TlsContext make_tls_context([[maybe_unused]] const WsClientOptions& opts,
                                       [[maybe_unused]] std::string& error) {
        if constexpr (Tls) {
            ssl::context ctx(ssl::context::tls_client);
            beast::error_code ec;
            ctx.set_default_verify_paths(ec);
            if (!opts.ca_pem.empty()) {
                // These certificates add to the default verify paths and do not replace them. A
                // bad PEM text is kept in error, because a constructor has no result to return it
                // in; connect() reports it before any network work.
                ctx.add_certificate_authority(asio::buffer(opts.ca_pem), ec);
                if (ec) error = "tls handshake: bad CA certificate: " + ec.message();
            }
            ctx.set_verify_mode(opts.verify_tls ? ssl::verify_peer : ssl::verify_none);
            return ctx;
        } else {
            return NoTls{};
        }
    }

    Stream make_stream() {
        if constexpr (Tls) {
            return Stream(strand_, ssl_ctx_);
        } else {
            return Stream(strand_);
        }
    }

    // ---- connecting, all on the strand ----

    using Promise = std::promise<std::expected<void, WsError>>;

    // One timer covers the whole way from the resolve to the upgrade answer; it is not restarted
    // for each step or address.
    void start_connect(Promise* done) {
        done_ = done;
        timer_.expires_after(opts_.connect_timeout);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            // A cancelled timer completes with an error, so only a real expiry aborts.
            if (!ec) self->abort_connect(false);
        });
        resolver_.async_resolve(url_.host, url_.port,
                                [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                                    if (ec) return self->connect_failed(ec, "resolve");
                                    self->endpoints_.assign(r.begin(), r.end());
                                    self->try_endpoint(0);
                                });
    }

    // Sets the reason first and then breaks off the pending step, whose handler ends in
    // connect_failed, where the flag decides the error kind. Once done_ is cleared this does
    // nothing, so a late timer or cancel leaves an established connection alone.
    void abort_connect(bool cancelled) {
        if (!done_) return;
        (cancelled ? cancelled_ : timed_out_) = true;
        resolver_.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    // Tries the resolved addresses one after another. With two addresses, a failure of index 0
    // leads to index 1, and a failure there to index 2, which is past the end and reports the last
    // error.
    void try_endpoint(std::size_t i) {
        if (i >= endpoints_.size()) return connect_failed(last_error_, "connect");
        auto& sock = beast::get_lowest_layer(ws_).socket();
        beast::error_code ec;
        // assign() below fails on a socket that is still open, so the one from the previous
        // attempt goes first.
        if (sock.is_open()) sock.close(ec);
        auto ep = endpoints_[i].endpoint();
        // Made by hand to get SOCK_CLOEXEC from the start, so that a program started with exec
        // does not inherit the descriptor. assign() then hands it to the Asio socket.
        int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return connect_failed(beast::error_code(errno, boost::system::system_category()), "socket");
        sock.assign(ep.protocol(), fd, ec);
        if (ec) return connect_failed(ec, "socket");
        sock.async_connect(ep, [self = this->shared_from_this(), i](beast::error_code ec2) {
            // Looked at before ec2: an abort closes the socket, and that error must not send the
            // loop on to the next address.
            if (self->timed_out_ || self->cancelled_) return self->connect_failed(ec2, "connect");
            if (ec2) {
                self->last_error_ = ec2;
                return self->try_endpoint(i + 1);
            }
            beast::error_code ignored;
            // Small frames leave without waiting for earlier data to be acknowledged. The
            // connection works without the option, so an error is ignored.
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
            self->tls_handshake();
        });
    }

    void tls_handshake() {
        if constexpr (Tls) {
            auto& tls = ws_.next_layer();
            // The server name goes out in the first handshake message, so it has to be set before
            // async_handshake.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str())) {
                return connect_failed({static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()}, "tls");
            }
            tls.set_verify_mode(opts_.verify_tls ? ssl::verify_peer : ssl::verify_none);
            // verify_peer checks only the certificate chain; this callback also ties the
            // certificate to the host asked for. Without verify_tls neither check is made.
            if (opts_.verify_tls) tls.set_verify_callback(ssl::host_name_verification(url_.host));
            tls.async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec) return self->connect_failed(ec, "tls");
                self->ws_handshake();
            });
        } else {
            ws_handshake();
        }
    }

    void ws_handshake() {
        ws_.set_option(websocket::stream_base::decorator([headers = opts_.headers](websocket::request_type& req) {
            req.set(http::field::user_agent, "orvo");
            // set() replaces a field of the same name: a caller's User-Agent wins over the
            // default, and of a repeated name the last value stays.
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        ws_.read_message_max(opts_.max_message_bytes);
        std::string host = url_.host;
        // parse_url took the brackets off an IPv6 address, but the Host header needs them: "::1"
        // with port 9000 becomes "[::1]:9000". The port is left out only when it is the default of
        // the scheme.
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        if (!((url_.tls && url_.port == "443") || (!url_.tls && url_.port == "80"))) host += ":" + url_.port;
        ws_.async_handshake(res_, host, url_.target, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->connect_failed(ec, "handshake");
            self->timer_.cancel();
            self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            // A raw pointer on purpose: ws_ stores the callback and is itself a member, so a
            // shared_ptr here would keep the connection alive forever.
            self->ws_.control_callback([raw = self.get()](websocket::frame_type, beast::string_view) { raw->mark_frame(); });
            // Cleared before set_value, which lets connect() return and ends the life of the
            // promise.
            auto* d = std::exchange(self->done_, nullptr);
            d->set_value({});
        });
    }

    // The abort flags come first, because the error code of an aborted step says only that it was
    // broken off. The stage and the code decide the rest: an upgrade answered with 401 becomes
    // Refused with http_status 401.
    void connect_failed(beast::error_code ec, std::string_view stage) {
        if (!done_) return;
        timer_.cancel();
        WsError e;
        if (cancelled_) {
            e = make_error(WsError::Kind::Cancelled, "cancelled");
        } else if (timed_out_) {
            e = make_error(WsError::Kind::Timeout, "timeout: " + std::string(stage));
        } else if (stage == "resolve") {
            e = make_error(WsError::Kind::NoSuchHost, "no such host: " + url_.host);
        } else if (ec == asio::error::connection_refused) {
            e = make_error(WsError::Kind::ConnectionRefused, "connection refused");
        } else if (stage == "tls") {
            e = make_error(WsError::Kind::TlsHandshake, "tls handshake: " + ec.message());
        } else if (ec == websocket::error::upgrade_declined) {
            e = make_error(WsError::Kind::Refused, "upgrade refused with status " + std::to_string(res_.result_int()));
            e.http_status = static_cast<int>(res_.result_int());
        } else {
            e = make_error(WsError::Kind::Other, std::string(stage) + " failed: " + ec.message());
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        {
            std::lock_guard lk(mu);
            ended = true;
        }
        auto* d = std::exchange(done_, nullptr);
        d->set_value(std::unexpected(std::move(e)));
    }

    // ---- after the handshake ----

    void read_next() {
        // One read is outstanding at a time: the next starts from on_read or, after a pause, from
        // resume_reading.
        ws_.async_read(rbuf_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            std::deque<Out> failed;
            {
                std::lock_guard lk(mu);
                // The peer's close frame may have reached our close() rather than this read.
                if (ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
                    close_info.code = static_cast<std::uint16_t>(ws_.reason().code);
                    close_info.reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
                }
                // Marking the end and taking the queue under one lock leaves no writer waiting:
                // write() is either refused or has its entry failed below. The frame being written
                // is in current_ and is completed by its own handler.
                ended = true;
                failed.swap(out_);
            }
            // Readers still get the messages left in the inbox first; Impl::read reports Closed
            // only when it is empty.
            cv.notify_all();
            for (auto& o : failed) o.done->set_value(asio::error::operation_aborted);
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        mark_frame();
        WsMessage m{!ws_.got_text(), beast::buffers_to_string(rbuf_.data())};
        // async_read appends to the buffer, so the finished message has to go before the next
        // read.
        rbuf_.consume(rbuf_.size());
        bool more;
        {
            std::lock_guard lk(mu);
            inbox.push_back(std::move(m));
            // The 256th waiting message stops the loop; Impl::read starts it again when the inbox
            // is down to 127. The gap avoids stopping and starting at every message.
            more = inbox.size() < kMaxInbox;
            if (!more) paused = true;
        }
        cv.notify_all();
        // Uses the decision made under the lock. A reader may have cleared paused since then, and
        // testing it again could start a second read beside the one from resume_reading.
        if (more) read_next();
    }

    void write_next() {
        Out item;
        {
            std::lock_guard lk(mu);
            if (out_.empty()) {
                // Cleared under the lock that found the queue empty, so the next write() sees it
                // and posts a new loop.
                writing_ = false;
                return;
            }
            item = std::move(out_.front());
            out_.pop_front();
        }
        // The write operations refer to this data until they complete, so it has to outlive this
        // call.
        current_ = std::move(item);
        // The defaulted size lets the same handler serve async_write, which passes a byte count,
        // and ping and close, which do not.
        auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t = 0) {
            // Must come before write_next, which replaces current_ and its promise.
            self->current_.done->set_value(ec);
            self->write_next();
        };
        switch (current_.kind) {
            case kText:
                ws_.text(true);
                ws_.async_write(asio::buffer(current_.data), std::move(done));
                break;
            case kBinary:
                ws_.binary(true);
                ws_.async_write(asio::buffer(current_.data), std::move(done));
                break;
            case kPing:
                // ping_data holds at most 125 bytes, the limit of a control frame; a longer
                // payload is cut.
                ws_.async_ping(websocket::ping_data(current_.data.data(), std::min<std::size_t>(current_.data.size(), 125)),
                               [done](beast::error_code ec) mutable { done(ec); });
                break;
            default:
                // async_close also reads until the peer's close frame arrives, so the caller waits
                // for more than the write, and on_read has to look at ws_.reason() too.
                ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(current_.code), current_.data),
                                [done](beast::error_code ec) mutable {
                                    // Closing wants the connection gone: a peer that hung up
                                    // first (or reset the teardown) is success too.
                                    if (ec == asio::error::not_connected || ec == asio::error::eof ||
                                        ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
                                        ec == ssl::error::stream_truncated || ec == websocket::error::closed) {
                                        ec = {};
                                    }
                                    done(ec);
                                });
                break;
        }
    }

    ParsedUrl url_;
    WsClientOptions opts_;
    std::string ctx_error_;
    asio::strand<asio::io_context::executor_type> strand_;
    // Has to outlive ws_, whose SSL object is made from it.
    TlsContext ssl_ctx_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    Stream ws_;
    std::vector<tcp::resolver::results_type::value_type> endpoints_;
    // The starting value is the error reported when the resolver returns an empty list.
    beast::error_code last_error_ = asio::error::host_not_found;
    websocket::response_type res_;
    // Borrowed from connect(); set only while connecting, which is how late handlers tell that the
    // outcome is already reported.
    Promise* done_ = nullptr;
    bool timed_out_ = false;
    bool cancelled_ = false;

    beast::flat_buffer rbuf_;
    // This queue, writing_ and close_sent_ are guarded by mu; current_ and rbuf_ are used on the
    // strand only.
    std::deque<Out> out_;
    bool writing_ = false;
    bool close_sent_ = false;
    Out current_;
};


template <bool Tls>
std::expected<std::shared_ptr<WsClient::Impl>, WsError> connect_as(ParsedUrl url, WsClientOptions options) {
    auto c = std::make_shared<Conn<Tls>>(std::move(url), std::move(options));
    auto r = c->connect();
    // On failure this reference is dropped, and handlers still pending keep the object until they
    // have run.
    if (!r) return std::unexpected(r.error());
    return std::shared_ptr<WsClient::Impl>(std::move(c));
}

}  // namespace orvo::net::wsc
