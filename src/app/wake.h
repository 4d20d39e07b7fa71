#pragma once
// Wake from sleep: when the system resumes, the local server is asked over
// its own port to rebuild its cloud link at once, at most once in 5 s.
//
//   ResumeReconnect wake(port);
//   wake.resumed();   // main thread: debounce, one log line, a detached sender
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvo::app {

// Sent exactly as written: no token, no body.
inline constexpr std::string_view kReconnectRequest =
    "POST /api/v1/orvoai/reconnect HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::chrono::seconds kResumeDebounce{5};
inline constexpr std::chrono::seconds kReconnectSendTimeout{5};

// Connects to 127.0.0.1:port, writes the request whole and closes; the
// answer is never read. Blocking; any failure ends it silently.
void request_cloud_reconnect(std::uint16_t port);

class ResumeReconnect {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sender = std::function<void(std::uint16_t)>;

    explicit ResumeReconnect(std::uint16_t port, Clock clock = std::chrono::steady_clock::now,
                             Sender sender = request_cloud_reconnect);

    // One resume event. True when it triggered a reconnect: the first one,
    // and any 5 s or more after the last triggered one.
    bool resumed();

private:
    std::uint16_t port_;
    Clock clock_;
    Sender sender_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace orvo::app
