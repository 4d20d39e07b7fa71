/*
 * Plays the server side of a framed WebSocket protocol on a loopback port. One thread runs the
 * io_context, and with it the accept loop and the handlers of each `Session`. A session records
 * each message it reads, answers the first according to the authentication settings, and later
 * ones only if they are join frames and join answers are switched on. Calls from the test change
 * those settings under `mu`, or are posted to the context's thread when they have to write to or
 * close a connection.
 */
#include "support/fake_gateway.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <zstd.h>

namespace orvo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Pending operations hold a shared pointer to the session, which keeps it alive until they
// complete. Its queue and flags are used on the context's thread without a lock; `stalled` is
// atomic because the test's thread sets it.
struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket s, FakeGateway::Impl& g, std::size_t n) : ws(std::move(s)), gw(g), index(n) {}
    websocket::stream<tcp::socket> ws;
    FakeGateway::Impl& gw;
    std::size_t index;
    beast::flat_buffer buf;
    std::deque<std::pair<bool, std::string>> out;  // (binary, data)
    bool writing = false;
    bool authed = false;
    std::atomic<bool> stalled{false};

    void start();
    void read();
    void on_message(bool binary, std::string data);
    void write(bool binary, std::string data);
    void write_next();
};

}  // namespace

struct FakeGateway::Impl {
    asio::io_context io;
    // Declared after `io`, which it is built on, so that it is destroyed first.
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;

    // Guards the settings, the recorded messages and the session list, which the test and the
    // context's thread share.
    mutable std::mutex mu;
    AuthAnswer auth = AuthAnswer::Frame;
    std::uint8_t auth_type = 2;
    std::string auth_payload = R"({"ok":true})";
    bool answer_joins = false;
    std::map<std::string, std::string> refused_tokens;  // token -> AUTH_FAIL payload
    std::vector<std::string> ignored_channels;
    std::vector<Received> received;
    std::vector<std::shared_ptr<Session>> sessions;  // kept: a stalled one has no pending read
    std::atomic<std::size_t> pings{0};

    // Rearms itself after each connection; an error, such as the acceptor being closed, ends the
    // loop.
    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
            if (ec) return;
            std::shared_ptr<Session> session;
            {
                std::lock_guard lk(mu);
                // Numbers start at 1: the size is read under the lock before the push, so the
                // first connection gets 0 + 1.
                session = std::make_shared<Session>(std::move(s), *this, sessions.size() + 1);
                sessions.push_back(session);
            }
            session->start();
            accept();
        });
    }

    std::shared_ptr<Session> newest() {
        std::lock_guard lk(mu);
        return sessions.empty() ? nullptr : sessions.back();
    }
};

namespace {

void Session::start() {
    // The stream stores this callback, so a shared pointer here would make the session own itself
    // and never be freed. Beast calls it while reading, so a stalled session counts no further
    // pings.
    ws.control_callback([self = weak_from_this()](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) return;
        if (auto s = self.lock()) ++s->gw.pings;
    });
    ws.async_accept([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->read();
    });
}

void Session::read() {
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        std::string data = beast::buffers_to_string(self->buf.data());
        // The next read appends to the buffer, so without this each message would begin with the
        // ones before it.
        self->buf.consume(self->buf.size());
        self->on_message(self->ws.got_binary(), std::move(data));
        // Checked after a message has been handled: a read already pending when `stop_reading` is
        // called still delivers one more message.
        if (!self->stalled) self->read();
    });
}

// Copies the settings in one locked step, then acts on the copies with the lock released. A change
// made by the test therefore applies from the next message on, even on an open connection.
void Session::on_message(bool binary, std::string data) {
    FakeGateway::AuthAnswer auth;
    std::uint8_t auth_type;
    std::string auth_payload;
    bool joins;
    std::vector<std::string> ignored;
    {
        std::lock_guard lk(gw.mu);
        gw.received.push_back({index, binary, data});
        auth = gw.auth;
        auth_type = gw.auth_type;
        auth_payload = gw.auth_payload;
        joins = gw.answer_joins;
        ignored = gw.ignored_channels;
        if (!authed && binary) {
            auto connect = nlohmann::json::parse(FakeGateway::payload_of(data), nullptr, false);
            if (connect.is_object() && connect.contains("token") && connect["token"].is_string()) {
                if (auto it = gw.refused_tokens.find(connect["token"].get<std::string>());
                    it != gw.refused_tokens.end()) {
                    // A refused token overrides the configured mode, so the client gets the type 3
                    // frame even under Silent or Close.
                    auth = FakeGateway::AuthAnswer::Frame;
                    auth_type = 3;
                    auth_payload = it->second;
                }
            }
        }
    }
    if (!authed) {
        // Whatever it contains, the first message uses up the authentication step. Under Silent
        // too, a second message goes on to the join handling.
        authed = true;
        switch (auth) {
            case FakeGateway::AuthAnswer::Silent: return;
            case FakeGateway::AuthAnswer::Text: write(false, "hello"); return;
            case FakeGateway::AuthAnswer::Close:
                ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
                return;
            case FakeGateway::AuthAnswer::PingFirst:
                // The frame is written from the ping's completion handler, so the ping goes out
                // ahead of it. Type and payload are captured by value because the locals are gone
                // by then.
                ws.async_ping({}, [self = shared_from_this(), auth_type, auth_payload](beast::error_code ec) {
                    if (!ec) self->write(true, FakeGateway::frame(auth_type, auth_payload));
                });
                return;
            case FakeGateway::AuthAnswer::Frame: write(true, FakeGateway::frame(auth_type, auth_payload)); return;
        }
    }
    // Byte 1 of the 47-byte header is the frame type, and 4 marks a join; the answer uses the same
    // type.
    if (!joins || !binary || data.size() < 47 || data[1] != 4) return;
    auto join = nlohmann::json::parse(FakeGateway::payload_of(data), nullptr, false);
    if (!join.is_object()) return;
    nlohmann::json answer;
    if (join.contains("channelId")) {
        std::string id = join["channelId"];
        for (const auto& i : ignored)
            if (i == id) return;
        // Channel "c1" is answered with conversation "conv-c1" and name "name-c1".
        answer = {{"conversationId", "conv-" + id}, {"channelId", id}, {"channelName", "name-" + id}};
    } else {
        answer = {{"conversationId", "conv-" + join.value("stream", std::string())}};
    }
    write(true, FakeGateway::frame(4, answer.dump()));
}

// Beast allows one outstanding write per stream, so data is queued and a write starts only if none
// is running. Call it on the context's thread, as the queue has no lock.
void Session::write(bool binary, std::string data) {
    out.emplace_back(binary, std::move(data));
    if (!writing) write_next();
}

void Session::write_next() {
    if (out.empty()) {
        writing = false;
        return;
    }
    writing = true;
    ws.binary(out.front().first);
    // The buffer only points at the string, so the entry stays at the front until the handler pops
    // it. Appending to a deque leaves references to its elements valid.
    ws.async_write(asio::buffer(out.front().second), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->out.pop_front();
        if (ec) {
            // After a failed write the queued rest is dropped rather than tried on the same
            // stream.
            self->out.clear();
            self->writing = false;
            return;
        }
        self->write_next();
    });
}

}  // namespace

FakeGateway::FakeGateway() : impl_(std::make_shared<Impl>()) {
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Must come before the thread starts: `run` returns at once when the context has no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeGateway::~FakeGateway() {
    impl_->io.stop();
    impl_->thread.join();
    // No thread runs the context now: close everything, then let the aborted
    // handlers run once so the sessions they hold are released (a handler
    // left queued would keep its session, and the context with it).
    beast::error_code ec;
    impl_->acceptor.close(ec);
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lk(impl_->mu);
        sessions.swap(impl_->sessions);
    }
    // Closes the TCP socket directly, without a WebSocket closing handshake.
    for (auto& s : sessions) s->ws.next_layer().close(ec);
    sessions.clear();
    // A stopped context would make `poll` return without running a handler.
    impl_->io.restart();
    impl_->io.poll();
}

std::string FakeGateway::url() const { return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/ws"; }

void FakeGateway::set_auth(AuthAnswer answer) {
    std::lock_guard lk(impl_->mu);
    impl_->auth = answer;
}

// Also selects Frame, replacing a mode chosen earlier with `set_auth`.
void FakeGateway::set_auth_frame(std::uint8_t type, std::string payload) {
    std::lock_guard lk(impl_->mu);
    impl_->auth = AuthAnswer::Frame;
    impl_->auth_type = type;
    impl_->auth_payload = std::move(payload);
}

void FakeGateway::refuse_token(std::string token, std::string payload) {
    std::lock_guard lk(impl_->mu);
    impl_->refused_tokens[std::move(token)] = std::move(payload);
}

void FakeGateway::answer_joins(bool on) {
    std::lock_guard lk(impl_->mu);
    impl_->answer_joins = on;
}

void FakeGateway::ignore_channel(std::string channel_id) {
    std::lock_guard lk(impl_->mu);
    impl_->ignored_channels.push_back(std::move(channel_id));
}

// Posted because the session's queue belongs to the context's thread. The newest session is looked
// up when the handler runs; if there is none, the bytes are dropped. They go out unchanged as one
// binary message, so malformed frames can be sent too.
void FakeGateway::inject(std::string bytes) {
    asio::post(impl_->io, [impl = impl_, bytes = std::move(bytes)]() mutable {
        if (auto s = impl->newest()) s->write(true, std::move(bytes));
    });
}

void FakeGateway::stop_reading() {
    if (auto s = impl_->newest()) s->stalled = true;
}

void FakeGateway::close_current() {
    asio::post(impl_->io, [impl = impl_] {
        if (auto s = impl->newest()) s->ws.async_close(websocket::close_code::normal, [s](beast::error_code) {});
    });
}

std::vector<FakeGateway::Received> FakeGateway::received() const {
    std::lock_guard lk(impl_->mu);
    return impl_->received;
}

// Closed connections still count, since sessions stay in the list until the destructor.
std::size_t FakeGateway::connections() const {
    std::lock_guard lk(impl_->mu);
    return impl_->sessions.size();
}

std::size_t FakeGateway::pings() const { return impl_->pings.load(); }

std::string FakeGateway::frame(std::uint8_t type, std::string_view payload) {
    return frame(type, payload, FrameFields{});
}

// Header layout: version, type and flags (1 byte each), length (4), message id (16), conversation
// id (16) and sequence (8), 47 bytes in all. Numbers are big-endian, so length 300 becomes 00 00
// 01 2c. A negative `announced_length` means the real payload size; another value is written as
// given, which allows a header that disagrees with its payload.
std::string FakeGateway::frame(std::uint8_t type, std::string_view payload, const FrameFields& f) {
    const std::uint64_t len = f.announced_length < 0 ? payload.size() : static_cast<std::uint64_t>(f.announced_length);
    std::string out;
    out.push_back(static_cast<char>(f.version));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(f.flags));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xff));
    out.append(reinterpret_cast<const char*>(f.message_id.data()), 16);
    out.append(reinterpret_cast<const char*>(f.conversation_id.data()), 16);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((f.sequence >> shift) & 0xff));
    out.append(payload);
    return out;
}

std::string FakeGateway::zstd(std::string_view data) {
    // The bound is the worst-case compressed size, so the output can't run out of room; `resize`
    // then trims it to what was written, or to nothing on an error.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    auto n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// Takes everything after the header, without checking the announced length or decompressing.
std::string FakeGateway::payload_of(const std::string& frame) { return frame.size() < 47 ? std::string() : frame.substr(47); }

// Gives predictable ids: the message id is 0 to 14 followed by `last`, and the conversation id
// runs 0x00, 0x11 up to 15 * 0x11 = 0xff, which just fits a byte.
FakeGateway::FrameFields FakeGateway::numbered(std::uint8_t last, std::uint8_t flags) {
    FrameFields f;
    for (std::size_t i = 0; i < 16; ++i) f.message_id[i] = static_cast<std::uint8_t>(i);
    f.message_id[15] = last;
    for (std::size_t i = 0; i < 16; ++i) f.conversation_id[i] = static_cast<std::uint8_t>(i * 0x11);
    f.flags = flags;
    return f;
}

}  // namespace orvo::test
