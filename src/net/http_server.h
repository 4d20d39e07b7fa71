#pragma once
// The HTTP and WebSocket server. Network threads only parse and write;
// every handler, middleware, stream producer and WebSocket callback runs on
// the core blocking pool.
//
//   HttpServer server(std::move(router), {.host = "127.0.0.1", .port = 0});
//   if (auto st = server.start(); !st) fail(st.error());
//   use(server.port());
//   server.stop();
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "net/router.h"

namespace orvo::net {

// A connection as accepted, before anything is read from it.
struct PeerInfo {
    int fd = -1;
    std::string address;
    std::uint16_t port = 0;
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port, see HttpServer::port()
    // 0: as many as the machine suits, min(4, max(2, cores / 2)).
    std::size_t network_threads = 0;
    std::size_t max_body_bytes = 16u << 20;    // larger bodies answer 413
    std::size_t max_header_bytes = 64u << 10;  // larger header blocks answer 431
    // A keep-alive connection with no request for this long is closed; also
    // the limit for reading one request.
    std::chrono::milliseconds idle_timeout{60'000};
    std::size_t ws_max_message_bytes = 16u << 20;
    // Per WebSocket session; past either bound the session is closed.
    std::size_t ws_max_queued_messages = 1024;
    std::size_t ws_max_queued_bytes = 64u << 20;
    // Called on a network thread for each accepted connection; false closes
    // it at once. Must be quick (e.g. the same-user check through peer_uid).
    std::function<bool(const PeerInfo&)> accept_filter;
    // A refused connection is logged at most once in this time; the next
    // line counts the refusals left out ("suppressed").
    std::chrono::milliseconds refused_log_interval{10'000};
};

class HttpServer {
public:
    // Throws std::logic_error when the router holds conflicting routes.
    explicit HttpServer(Router router, ServerOptions options = {});
    ~HttpServer();  // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the network threads.
    std::expected<void, std::string> start();
    // The bound port (the real one when the options said 0).
    std::uint16_t port() const;
    const std::string& host() const;

    // Serves `fd`, one end of a connected stream socket this process made,
    // as a connection of its own whose requests are marked remote. The
    // server owns the descriptor on success only.
    std::expected<void, std::string> adopt_remote(int fd);

    // Stops accepting, lets running requests finish and closes idle
    // connections, streams (their writers report the client gone) and
    // WebSockets (1001); whatever is still open after `grace` is cut.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5'000));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::net
