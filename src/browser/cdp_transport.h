#pragma once
// How DevTools-protocol messages travel between us and the browser: over
// the pair of pipes a browser started with --remote-debugging-pipe reads
// and writes (messages ended by a NUL byte), or over the WebSocket of a
// browser's DevTools port.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.h"

namespace orvo::net {
class WsClient;
}

namespace orvo::browser {

class CdpTransport {
public:
    virtual ~CdpTransport() = default;

    // Sends one message; false when the connection is gone.
    virtual bool send(std::string_view message) = 0;

    struct Received {
        std::optional<std::string> message;  // none: nothing came in time
        bool ended = false;                  // the connection is gone
    };
    // The next message, waiting at most `wait`. One reader at a time; a
    // sender may send meanwhile.
    virtual Received receive(std::chrono::milliseconds wait) = 0;
};

// `to_browser` is written, `from_browser` read; both are taken over.
std::unique_ptr<CdpTransport> pipe_transport(core::OwnedFd to_browser, core::OwnedFd from_browser);
std::unique_ptr<CdpTransport> websocket_transport(std::unique_ptr<net::WsClient> ws);

}  // namespace orvo::browser
