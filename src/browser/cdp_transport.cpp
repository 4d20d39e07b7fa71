/*
 * Carries DevTools messages over either a pair of pipes or a WebSocket behind one interface. Both
 * receive methods keep apart three outcomes: a message, nothing within the wait, and the end of
 * the transport, on which the connection's reader loop relies. Pipes need NUL framing and handling
 * of partial reads and writes; the WebSocket already delivers whole messages.
 */
#include "browser/cdp_transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "browser/cdp_message.h"
#include "net/ws_client.h"

namespace orvo::browser {

namespace {

class PipeTransport final : public CdpTransport {
public:
    PipeTransport(core::OwnedFd to, core::OwnedFd from) : out_(std::move(to)), in_(std::move(from)) {}

    bool send(std::string_view message) override {
        std::string frame(message);
        frame.push_back('\0');
        // Held for the whole frame, because a write may take only part of it and another thread's
        // bytes must not land in between.
        std::lock_guard lock(write_mu_);
        std::string_view rest = frame;
        while (!rest.empty()) {
            ssize_t n = ::write(out_.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    Received receive(std::chrono::milliseconds wait) override {
        for (;;) {
            // Buffered frames go first: one read can bring several, and poll would not report
            // bytes already taken from the pipe. A splitter error ends the transport, as the frame
            // boundaries are lost.
            auto frame = splitter_.next();
            if (!frame) return {std::nullopt, true};
            if (*frame) return {std::move(**frame), false};
            pollfd pfd{in_.get(), POLLIN, 0};
            // The wait applies to each poll, so a frame arriving in pieces can keep the call
            // longer than `wait`.
            int r = ::poll(&pfd, 1, static_cast<int>(wait.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return {std::nullopt, true};
            if (r == 0) return {};
            char buf[65536];
            ssize_t n = ::read(in_.get(), buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero bytes means the other side closed the pipe; an incomplete frame still buffered
            // is not delivered.
            if (n <= 0) return {std::nullopt, true};
            splitter_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }

private:
    core::OwnedFd out_, in_;
    std::mutex write_mu_;
    CdpFrameSplitter splitter_;
};

class WebSocketTransport final : public CdpTransport {
public:
    explicit WebSocketTransport(std::unique_ptr<net::WsClient> ws) : ws_(std::move(ws)) {}

    bool send(std::string_view message) override { return ws_->send_text(message).has_value(); }

    Received receive(std::chrono::milliseconds wait) override {
        for (;;) {
            auto m = ws_->read(wait);
            if (!m) {
                // A time-out leaves the connection usable; any other read error is reported as its
                // end.
                if (m.error().kind == net::WsError::Kind::Timeout) return {};
                return {std::nullopt, true};
            }
            // Binary messages are skipped, and the next read gets the full wait again.
            if (!m->binary) return {std::move(m->data), false};
        }
    }

private:
    std::unique_ptr<net::WsClient> ws_;
};

}  // namespace

std::unique_ptr<CdpTransport> pipe_transport(core::OwnedFd to_browser, core::OwnedFd from_browser) {
    return std::make_unique<PipeTransport>(std::move(to_browser), std::move(from_browser));
}

std::unique_ptr<CdpTransport> websocket_transport(std::unique_ptr<net::WsClient> ws) {
    return std::make_unique<WebSocketTransport>(std::move(ws));
}

}  // namespace orvo::browser
