#pragma once
// The filtering HTTP/CONNECT and SOCKS5 proxies. Each runs an accept loop on
// its own thread over one listener (127.0.0.1 with a system-chosen port,
// or a Unix socket for one sandboxed command's endpoint) and one thread per
// client connection. Before a connection goes upstream the filter decides;
// an allowed name is resolved once and only the checked address is
// connected to.
//
// Time limits: a client that sends nothing for 30 s before its request is
// closed; an upstream connection that is not up within 10 s counts as
// failed.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sandbox/network_filter.h"
#include "sandbox/sandbox_config.h"

namespace orvo::sandbox {

enum class ProxyKind { Http, Socks };

// Called with the host and port of each refused connection.
using RefusalHook = std::function<void(const std::string& host, std::uint16_t port)>;

struct ProxyTimeouts {
    std::chrono::milliseconds first_bytes{30'000};
    std::chrono::milliseconds connect{10'000};
};

class ProxyServer {
public:
    // Binds 127.0.0.1:0. Errors: "HTTP proxy bind: ..." / "HTTP proxy addr:
    // ..." (SOCKS: "SOCKS bind: ...", "SOCKS addr: ...").
    static std::expected<std::unique_ptr<ProxyServer>, std::string> start_tcp(ProxyKind kind, NetworkFilter filter,
                                                                              RefusalHook on_refused = {},
                                                                              ProxyTimeouts timeouts = {});
    // Binds a Unix socket at `path` (0600; an old socket there is replaced).
    static std::expected<std::unique_ptr<ProxyServer>, std::string> start_unix(ProxyKind kind, NetworkFilter filter,
                                                                               const std::filesystem::path& path,
                                                                               RefusalHook on_refused = {},
                                                                               ProxyTimeouts timeouts = {});

    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;
    // Stops the accept loop and closes the listener; connections already
    // handed off run to their end.
    ~ProxyServer();

    std::uint16_t port() const { return port_; }  // 0 for a Unix socket
    ProxyKind kind() const { return kind_; }

private:
    struct Shared;
    ProxyServer(ProxyKind kind, int listen_fd, const int wake[2], std::uint16_t port, std::shared_ptr<Shared> shared);
    void accept_loop();

    ProxyKind kind_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::filesystem::path unix_path_;
    std::optional<sockaddr_in> tcp_bound_;  // registered as one of our listeners
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// One client connection of each kind, on a connected socket the function
// takes over (closes). Exposed for the tests.
void handle_http_proxy_connection(int client, const NetworkFilter& filter, const RefusalHook& on_refused,
                                  const ProxyTimeouts& timeouts);
void handle_socks_connection(int client, const NetworkFilter& filter, const RefusalHook& on_refused,
                             const ProxyTimeouts& timeouts);

}  // namespace orvo::sandbox
