#include "comm/tunnel/tunnel.h"

#include <thread>

#include "comm/tunnel/ws_endpoint.h"
#include "core/log.h"
#include "net/ws_client.h"

namespace orvo::comm {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_comm::tunnel");
    return l;
}

// The binary messages of the hub's WebSocket as one byte stream: text
// messages are skipped, the close (or the socket's end) reads as the end.
class WsByteTransport final : public ByteTransport {
public:
    explicit WsByteTransport(std::unique_ptr<net::WsClient> ws, core::CancellationToken cancel)
        : ws_(std::move(ws)), cancel_(std::move(cancel)) {}

    std::expected<std::string, std::string> read() override {
        for (;;) {
            auto msg = ws_->read(std::nullopt, cancel_);
            if (!msg) {
                using K = net::WsError::Kind;
                if (msg.error().kind == K::Closed || msg.error().kind == K::Cancelled) return std::string();
                return std::unexpected(msg.error().message);
            }
            if (msg->binary && !msg->data.empty()) return std::move(msg->data);
        }
    }

    std::expected<void, std::string> write(std::string_view bytes) override {
        if (auto r = ws_->send_binary(bytes); !r) return std::unexpected(r.error().message);
        return {};
    }

    void close() override {
        (void)ws_->close();
        cancel_.cancel();
    }

private:
    std::unique_ptr<net::WsClient> ws_;
    core::CancellationToken cancel_;
};

bool valid_header_value(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
    }
    return true;
}

}  // namespace

std::string TunnelError::text() const {
    return (kind == Kind::Dial ? "tunnel dial failed: " : "tunnel mux failed: ") + cause;
}

std::optional<std::string> tunnel_dial_refusal(std::string_view hub_url, std::string_view token) {
    auto ep = parse_ws_endpoint(hub_url);
    if (!ep) {
        using K = WsEndpointProblem::Kind;
        switch (ep.error().kind) {
            case K::Scheme:
                return "hub url must be wss://, got " + std::string(hub_url);
            // The address is not repeated: what stands before the '@' may be a password.
            case K::UserInfo:
                return std::string("hub url must not carry a user name or password");
            case K::Malformed:
                return "bad hub url: " + ep.error().detail;
            case K::Plaintext:
                return "refusing plaintext ws:// hub " + std::string(hub_url) +
                       " \u2014 use wss:// so TLS authenticates the hub";
        }
    }
    if (!valid_header_value(token)) return std::string("bot token is not a valid header value");
    return std::nullopt;
}

std::expected<void, TunnelError> run_tunnel(std::string_view hub_url, std::string_view token,
                                            std::shared_ptr<TunnelServer> server, const TunnelOptions& options) {
    using K = TunnelError::Kind;
    if (auto refusal = tunnel_dial_refusal(hub_url, token)) return std::unexpected(TunnelError{K::Dial, *refusal});
    auto ep = parse_ws_endpoint(hub_url);

    net::WsClientOptions ws_options;
    ws_options.headers.set("Authorization", "Bearer " + std::string(token));
    ws_options.connect_timeout = options.dial_timeout;
    ws_options.cancel = options.cancel;
    ws_options.ca_pem = options.ca_pem;
    // A Yamux frame per message: a stream window (256 KiB) and its header fit.
    ws_options.max_message_bytes = 4u << 20;
    auto ws = net::WsClient::connect(ep->url(), std::move(ws_options));
    if (!ws) return std::unexpected(TunnelError{K::Dial, ws.error().message});
    log().info("tunnel: connected to hub", {{"hub", std::string(hub_url)}});

    auto transport = std::make_shared<WsByteTransport>(std::move(*ws), options.cancel.child());
    auto session = YamuxSession::create(transport, options.mux);
    auto stop = options.cancel.on_cancel([transport] { transport->close(); });
    for (;;) {
        auto next = session->accept();
        if (!next) return std::unexpected(TunnelError{K::Mux, next.error()});
        if (!*next) break;
        // A thread of its own, not a pool task: up to 512 streams may sit
        // waiting on the hub, and the shared pool is not theirs to fill.
        std::thread([stream = std::move(*next), server, stream_options = options.stream] {
            if (auto r = serve_tunnel_stream(stream, *server, stream_options); !r) {
                log().debug("tunnel: stream closed with error", {{"error", r.error()}});
            }
        }).detach();
    }
    log().info("tunnel: hub closed the connection");
    return {};
}

}  // namespace orvo::comm
