#pragma once
// The cloud's tunnel hub, faked by a Node.js program with npm ws and
// yamux-js (tests/tunnel-peers): it takes the bot's WebSocket when the
// bearer token matches, then opens Yamux streams into it on the test's
// command and reports the raw answers.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::test {

class FakeTunnelHub {
public:
    // Skips the calling test when Node.js or the peers are not installed.
    static bool available(std::string* why = nullptr);

    explicit FakeTunnelHub(std::string token);
    ~FakeTunnelHub();
    FakeTunnelHub(const FakeTunnelHub&) = delete;
    FakeTunnelHub& operator=(const FakeTunnelHub&) = delete;

    bool started() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // ws://127.0.0.1:<port>/tunnel/connect
    std::string url() const;

    struct State {
        int connections = 0;  // accepted tunnels
        int refused = 0;      // dials with another token or path
        std::string authorization;  // of the last dial
        bool open = false;    // a tunnel is up now
    };
    State state() const;
    bool wait_open(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct Answer {
        std::string bytes;  // everything the stream carried back
        std::string end;    // "end", "close" or "error: ..."
    };
    // `count` streams at once, each sent `raw`; none when no tunnel is up.
    std::optional<std::vector<Answer>> request(const std::string& raw, int count = 1) const;

    struct SocketResult {
        std::vector<std::string> received;
        int close = 0;  // the close code; an HTTP status when refused; -1 timed out
    };
    // A WebSocket to `path` through one stream: sends `send`, collects text
    // frames until one contains `until` (then close 0), the close, or `wait`.
    std::optional<SocketResult> websocket(const std::string& path, const std::vector<std::string>& send,
                                          const std::string& until = {}, const std::string& origin = {},
                                          std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
    // Closes the bot's WebSocket in order.
    bool close_tunnel() const;

private:
    std::optional<nlohmann::json> call(const std::string& path, const nlohmann::json& body) const;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace orvo::test
