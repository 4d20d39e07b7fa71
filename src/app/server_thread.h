#pragma once
// The server's own thread and the wait until it answers.
//
//   start_server_thread(std::move(config));   // 2 MiB stack, detached
//   wait_for_server("127.0.0.1", port);       // up to 60 probes, 250 ms apart
//
// When the server's run function returns, the server thread ends the whole
// process: status 0 after an orderly shutdown, 1 when the server failed
// (the reason is logged).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace orvo::app {

inline constexpr int kExitServerFailed = 1;
inline constexpr std::size_t kServerThreadStack = 2u << 20;
inline constexpr int kReadinessAttempts = 60;
inline constexpr std::chrono::milliseconds kReadinessPause{250};

// What GET /health answered, when it answered as an Orvo server does:
// 200 with a JSON object whose "status" is "ok" and whose "version" is text.
struct HealthAnswer {
    std::string version;
};

std::optional<HealthAnswer> probe_health(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds timeout);

// The address to reach a server bound to `configured_host`: loopback for
// the wildcard and "localhost", the host itself otherwise.
std::string probe_host(std::string_view configured_host);

// Throws std::system_error when the thread cannot be created.
void start_server_thread(config::Config config);

// True once our own server (same version) answered /health; false after
// the last attempt, with the warning logged.
bool wait_for_server(const std::string& host, std::uint16_t port, int attempts = kReadinessAttempts,
                     std::chrono::milliseconds pause = kReadinessPause);

}  // namespace orvo::app
