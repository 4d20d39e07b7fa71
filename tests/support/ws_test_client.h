#pragma once
// A WebSocket client for tests: WsClient with the test's defaults and
// helpers that fail the test instead of returning errors.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/ws_client.h"

namespace orvo::test {

class WsTestClient {
public:
    // Connects to ws://127.0.0.1:<port><path>; check ok() / error().
    WsTestClient(std::uint16_t port, std::string path, net::Headers headers = {});

    bool ok() const { return client_ != nullptr; }
    const net::WsError& error() const { return error_; }
    net::WsClient& client() { return *client_; }

    bool send(std::string_view text);
    bool send_binary(std::string_view data);
    // The next text or binary message; nothing after the time-out or at the end.
    std::optional<net::WsMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::optional<std::string> next_text(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void close(std::uint16_t code = 1000);

private:
    std::unique_ptr<net::WsClient> client_;
    net::WsError error_;
};

}  // namespace orvo::test
