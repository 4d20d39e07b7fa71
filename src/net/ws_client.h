#pragma once
// Outbound WebSocket (ws:// and wss://, certificates verified unless turned
// off). Blocking calls for tasks on the pool; one task may read while
// another writes.
//
//   auto ws = WsClient::connect("wss://host/path", {.headers = {{"authorization", key}}});
//   (*ws)->send_text("hello");
//   auto msg = (*ws)->read(std::chrono::seconds(5));
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "net/http_types.h"
#include "net/ws_session.h"

namespace orvo::net {

struct WsError {
    enum class Kind {
        InvalidUrl,
        ConnectionRefused,  // "connection refused"
        NoSuchHost,         // "no such host"
        Timeout,            // "timeout"
        TlsHandshake,       // "tls handshake"
        Refused,            // the server answered the upgrade with another status
        Closed,             // "closed": the socket is closed (by either side)
        Cancelled,          // "cancelled"
        Other,
    };
    Kind kind = Kind::Other;
    std::string message;
    int http_status = 0;      // for Refused
    WsCloseInfo close_info;  // for Closed
};

struct WsClientOptions {
    Headers headers;  // sent with the upgrade request (Origin, authorization, ...)
    std::chrono::milliseconds connect_timeout{10'000};
    bool verify_tls = true;
    std::string ca_pem;  // extra trusted certificates (PEM text)
    std::size_t max_message_bytes = 16u << 20;
    core::CancellationToken cancel = core::CancellationToken::none();  // for connect
};

class WsClient {
public:
    static std::expected<std::unique_ptr<WsClient>, WsError> connect(std::string_view url,
                                                                     WsClientOptions options = {});
    ~WsClient();  // closes without the close handshake when still open
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Each returns once the frame is written (or failed).
    std::expected<void, WsError> send_text(std::string_view text);
    std::expected<void, WsError> send_binary(std::string_view data);
    std::expected<void, WsError> ping(std::string_view payload = {});
    // Sends the close frame; read() then reports Closed once the peer answered.
    // Succeeds too when the peer already hung up.
    std::expected<void, WsError> close(std::uint16_t code = 1000, std::string_view reason = {});

    // The next message; Timeout when none came in time (the socket stays
    // usable), Closed at the end.
    std::expected<WsMessage, WsError> read(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                           const core::CancellationToken& cancel = core::CancellationToken::none());

    bool is_open() const;
    // When the last frame of any kind came in (pings and pongs included);
    // the connect time before the first.
    std::chrono::steady_clock::time_point last_received() const;
    // Closes the socket at once, without the close handshake: a write or a
    // read blocked on it fails.
    void abort();

    struct Impl;

private:
    explicit WsClient(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvo::net
