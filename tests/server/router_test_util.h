#pragma once
// A real server on a loopback ephemeral port over the top-level router, and
// a raw HTTP/1.1 client for exact status, header and body checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "server/router_parts.h"

namespace orvo::server {
class EventHub;
}

namespace orvo::server::test {

inline constexpr const char* kTestSecret = "router-test-secret-0123456789abcdef";

struct RawResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

class RouterServer {
public:
    // `hub`: the client event hub of the server's state (none by default).
    explicit RouterServer(RouterParts parts, std::string app_domain = "localhost",
                          std::shared_ptr<EventHub> hub = nullptr);
    ~RouterServer();
    std::uint16_t port() const { return server_->port(); }

    // Sends one request with "Host: 127.0.0.1:<port>" unless `headers`
    // holds a Host line, and "Connection: close".
    RawResponse request(std::string_view method, std::string_view target, std::string headers = {},
                        std::string_view body = {}) const;
    // Sends raw request text as it is.
    RawResponse raw(std::string_view text) const;

private:
    std::unique_ptr<net::HttpServer> server_;
};

// Every API route's handler answering its own name and parameters:
// {"handler": name, "params": {...}}.
ApiHandlers echo_handlers();

}  // namespace orvo::server::test
