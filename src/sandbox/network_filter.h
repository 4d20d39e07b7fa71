#pragma once
// The one decision the filtering proxies ask before they open an upstream
// connection: may this host and port be reached?
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/sandbox_config.h"

namespace orvo::sandbox {

struct NetworkRequest {
    std::string host;
    std::optional<std::uint16_t> port;
};

// Settles a host that no rule covers; true allows.
using SandboxAskCallback = std::function<bool(const NetworkRequest&)>;

struct SharedConfig {
    mutable std::mutex mu;
    SandboxConfig config;
};

// A shareable, thread-safe decision over one configuration copy: denied
// patterns first, then allowed ones, then the ask hook, else refused. Each
// outcome is printed through the sandbox debug print.
class NetworkFilter {
public:
    NetworkFilter(std::shared_ptr<SharedConfig> config, std::shared_ptr<const SandboxAskCallback> ask)
        : config_(std::move(config)), ask_(std::move(ask)) {}

    bool operator()(std::string_view host, std::uint16_t port) const;

    // True when `ip` (the text of a resolved address) is named literally in
    // the allowed patterns: only then may a loopback, private or link-local
    // answer be connected to.
    bool names_address(std::string_view ip) const;

private:
    std::shared_ptr<SharedConfig> config_;
    std::shared_ptr<const SandboxAskCallback> ask_;
};

std::shared_ptr<SharedConfig> make_shared_config(SandboxConfig config);

// Loopback, private (RFC 1918, unique-local), link-local, unspecified,
// carrier-grade NAT, multicast and IPv4-mapped forms of those.
bool is_restricted_address(const sockaddr* addr);

}  // namespace orvo::sandbox
