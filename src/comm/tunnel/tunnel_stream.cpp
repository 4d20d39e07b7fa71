#include "comm/tunnel/tunnel_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "comm/tunnel/tunnel_request.h"
#include "comm/tunnel/yamux_session.h"
#include "core/log.h"

namespace orvo::comm {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_comm::tunnel");
    return l;
}

constexpr std::size_t kRelayBuffer = 8192;
// After the local side ended, how long the hub may still take to end its
// direction of a WebSocket before the stream is reset.
constexpr std::chrono::seconds kLinger{30};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<void, std::string> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::string("local write: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> answer(YamuxStream& stream, int status, std::string_view reason,
                                        std::string_view body) {
    if (auto r = stream.write(tunnel_answer(status, reason, body)); !r) return r;
    return stream.close_write();
}

// Local answer bytes to the stream until the local side ends; then FIN.
std::expected<void, std::string> relay_to_stream(int fd, YamuxStream& stream) {
    char buf[kRelayBuffer];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("local read: ") + std::strerror(errno));
        if (n == 0) return stream.close_write();
        if (auto r = stream.write(std::string_view(buf, static_cast<std::size_t>(n))); !r) return r;
    }
}

// The hub's bytes of a WebSocket to the local side; at their end the local
// side's writing half is shut.
std::expected<void, std::string> relay_to_local(YamuxStream& stream, int fd) {
    char buf[kRelayBuffer];
    for (;;) {
        auto n = stream.read(buf, sizeof buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
            ::shutdown(fd, SHUT_WR);
            return {};
        }
        if (auto r = send_all(fd, std::string_view(buf, *n)); !r) return r;
    }
}

}  // namespace

std::string tunnel_answer(int status, std::string_view reason, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

std::expected<void, std::string> serve_tunnel_stream(const std::shared_ptr<YamuxStream>& stream, TunnelServer& server,
                                                     const TunnelStreamOptions& options) {
    TunnelRequestReader reader;
    char buf[kRelayBuffer];
    while (reader.status() == TunnelRequestReader::Status::NeedMore) {
        auto n = stream->read(buf, sizeof buf, std::chrono::steady_clock::now() + options.head_timeout);
        if (!n) {
            stream->reset();
            return std::unexpected("request read: " + n.error());
        }
        if (*n == 0) {
            // Ended before a whole request: nothing to answer.
            (void)stream->close_write();
            return {};
        }
        reader.feed(std::string_view(buf, *n));
    }
    if (reader.status() == TunnelRequestReader::Status::Failed) {
        switch (reader.fault()) {
            case TunnelRequestFault::HeadTooLarge:
                return answer(*stream, 403, "Forbidden", kTunnelHeadTooLargeBody);
            case TunnelRequestFault::BodyTooLarge:
                return answer(*stream, 413, "Payload Too Large", "request body too large");
            case TunnelRequestFault::NotOriginForm:
                log().debug("tunnel: refused blocked local surface", {{"path", reader.request().raw_target}});
                return answer(*stream, 403, "Forbidden", kTunnelRefusedBody);
            case TunnelRequestFault::Malformed:
                return answer(*stream, 400, "Bad Request", "bad request");
        }
    }
    const TunnelRequest& req = reader.request();
    if (!server.admits(req.method, req.path, req.websocket)) {
        log().debug("tunnel: refused blocked local surface", {{"path", req.raw_target}});
        return answer(*stream, 403, "Forbidden", kTunnelRefusedBody);
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::string why = std::string("socketpair: ") + std::strerror(errno);
        (void)answer(*stream, 502, "Bad Gateway", "local server unavailable");
        return std::unexpected(why);
    }
    Fd ours{pair[0]};
    if (auto adopted = server.adopt(pair[1]); !adopted) {
        ::close(pair[1]);
        (void)answer(*stream, 502, "Bad Gateway", "local server unavailable");
        return std::unexpected("hand-over failed: " + adopted.error());
    }
    std::string head = forwarded_bytes(req);
    head += req.leftover;
    if (auto r = send_all(ours.fd, head); !r) {
        stream->reset();
        return r;
    }
    if (!req.websocket) {
        auto r = relay_to_stream(ours.fd, *stream);
        if (!r) stream->reset();
        return r;
    }

    // A WebSocket: both directions at once.
    std::promise<std::expected<void, std::string>> inbound_done;
    auto inbound = inbound_done.get_future();
    std::thread helper([&stream, fd = ours.fd, done = std::move(inbound_done)]() mutable {
        auto r = relay_to_local(*stream, fd);
        if (!r) ::shutdown(fd, SHUT_RDWR);
        done.set_value(std::move(r));
    });
    auto outbound = relay_to_stream(ours.fd, *stream);
    if (!outbound || inbound.wait_for(kLinger) != std::future_status::ready) stream->reset();
    helper.join();
    if (!outbound) return outbound;
    return inbound.get();
}

}  // namespace orvo::comm
