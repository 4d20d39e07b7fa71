#pragma once
// Serving one stream the tunnel hub opened: one HTTP/1.1 request, checked
// and handed to the local server as a connection of its own that the
// server marks remote; then its answer (or the WebSocket it opens) is
// relayed back.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::comm {

class YamuxStream;

// What the local server offers the tunnel; handed to it at start-up.
class TunnelServer {
public:
    virtual ~TunnelServer() = default;
    // Whether a remote request may be passed on at all (the path is the
    // normalised one); the server still checks tokens itself.
    virtual bool admits(std::string_view method, std::string_view path, bool websocket) const = 0;
    // Serves `fd`, one end of a connected stream socket, as a connection
    // marked remote. On failure the descriptor is still the caller's.
    virtual std::expected<void, std::string> adopt(int fd) = 0;
};

inline constexpr std::string_view kTunnelRefusedBody = "not reachable through the tunnel";
inline constexpr std::string_view kTunnelHeadTooLargeBody = "request head too large";

struct TunnelStreamOptions {
    // For the request head; each later read of the body waits as long.
    std::chrono::milliseconds head_timeout{30'000};
};

// "HTTP/1.1 <status> <reason>", Content-Length, Content-Type: text/plain,
// Connection: close, then the body.
std::string tunnel_answer(int status, std::string_view reason, std::string_view body);

// Serves the stream to its end; the error names what went wrong (logged
// at debug by the caller).
std::expected<void, std::string> serve_tunnel_stream(const std::shared_ptr<YamuxStream>& stream, TunnelServer& server,
                                                     const TunnelStreamOptions& options = {});

}  // namespace orvo::comm
