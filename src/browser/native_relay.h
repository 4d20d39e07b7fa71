#pragma once
// The native-messaging relay: the program the browser extension starts
// through native messaging (this executable, given an extension origin as
// its argument). It connects to the server's /ws/extension with the relay
// secret and copies messages both ways: frames from the extension on
// standard input become text messages to the server, the server's text
// messages become frames on standard output. It answers the extension's
// "ping" itself and writes "[orvo-relay] ..." lines to standard error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::net {
class WsClient;
}

namespace orvo::browser {

inline constexpr int kRelayConnectAttempts = 10;

struct RelayOptions {
    std::string secret;
    std::uint16_t port = 27895;
    int input_fd = 0;
    int output_fd = 1;
    // Writes one diagnostic line (given without "[orvo-relay] "); empty:
    // to standard error.
    std::function<void(std::string_view line)> diagnose;
    // Waits between connection attempts; empty: sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// ws://127.0.0.1:<port>/ws/extension
std::string relay_url(std::uint16_t port);

// The wait after failed attempt `attempt` (1, 2, ...): 500 ms doubled per
// attempt, at most 5000 ms.
std::chrono::milliseconds relay_retry_wait(int attempt);

// Connects with up to ten attempts, writing a line for each failed one; the
// last attempt's error text when all failed.
std::expected<std::unique_ptr<net::WsClient>, std::string> connect_relay(const RelayOptions& options);

// The short name of the browser that started this process (from the
// parent's process name); "unknown" when it cannot be read.
std::string name_calling_browser();

// Runs the relay until either direction ends and gives the exit status: 0
// then, 1 when no connection could be made. The direction still running is
// left to the process exit. Fails before connecting, with "relay secret is
// not a valid header value", when the secret holds a control byte other
// than the tab.
std::expected<int, std::string> run_relay(RelayOptions options);

}  // namespace orvo::browser
