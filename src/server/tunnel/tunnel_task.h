#pragma once
// The background task that keeps the reverse tunnel: it reads the gateway
// token, runs one tunnel connection, logs how it ended and dials again
// after a back-off. Started only when the OrvoAI section is enabled, has a
// TunnelURL and remote access is turned on.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comm/tunnel/tunnel_stream.h"
#include "core/cancellation.h"

namespace orvo::config {
struct OrvoAIConfig;
}
namespace orvo::net {
class HttpServer;
}

namespace orvo::server {

// Enabled on, TunnelURL not empty and RemoteAccess on.
bool tunnel_task_wanted(const config::OrvoAIConfig& orvoai);

// The tunnel's way into the local server: the remote-request allow-list,
// and the listener, once it is bound, adopting each stream's connection.
class TunnelHandover final : public comm::TunnelServer {
public:
    bool admits(std::string_view method, std::string_view path, bool websocket) const override;
    std::expected<void, std::string> adopt(int fd) override;
    // The listener to hand connections to; null detaches it.
    void attach(net::HttpServer* server);

private:
    std::mutex mu_;
    net::HttpServer* server_ = nullptr;
};

struct TunnelTaskTimings {
    std::chrono::milliseconds token_wait{60'000};
    std::chrono::milliseconds first_backoff{30'000};
    std::chrono::milliseconds max_backoff{600'000};
    // A connection that lasted longer is followed by `after_long` only.
    std::chrono::milliseconds long_lived{60'000};
    std::chrono::milliseconds after_long{5'000};
};

class TunnelTask {
public:
    using TokenSource = std::function<std::optional<std::string>()>;
    static std::unique_ptr<TunnelTask> start(std::string hub_url, TokenSource token,
                                             std::shared_ptr<comm::TunnelServer> server,
                                             TunnelTaskTimings timings = {});
    ~TunnelTask();  // stop()
    // Ends the connection and the loop, and waits for it.
    void stop();

private:
    TunnelTask() = default;
    void run();
    std::string hub_url_;
    TokenSource token_;
    std::shared_ptr<comm::TunnelServer> server_;
    TunnelTaskTimings timings_;
    core::CancellationToken cancel_;
    std::thread thread_;
};

}  // namespace orvo::server
