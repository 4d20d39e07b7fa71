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

#include "core/ip_address.h"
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
//
// Which loopback, private or link-local address may be connected to is
// asked of a second copy, the user's own configuration (the manager's):
// a command's lists, such as a skill manifest's domains, decide on names
// but can never open an internal address.
class NetworkFilter {
public:
    // `user`: the configuration whose allowed patterns may name internal
    // addresses; `config` itself when absent.
    NetworkFilter(std::shared_ptr<SharedConfig> config, std::shared_ptr<const SandboxAskCallback> ask,
                  std::shared_ptr<SharedConfig> user = nullptr)
        : config_(std::move(config)), ask_(std::move(ask)), user_(user ? std::move(user) : config_) {}

    bool operator()(std::string_view host, std::uint16_t port) const;

    // True when `ip` (the text of a resolved address) is named literally in
    // the user's allowed patterns and not in the user's denied ones: only
    // then may a loopback, private or link-local answer be connected to.
    bool names_address(std::string_view ip) const;

private:
    std::shared_ptr<SharedConfig> config_;
    std::shared_ptr<const SandboxAskCallback> ask_;
    std::shared_ptr<SharedConfig> user_;
};

std::shared_ptr<SharedConfig> make_shared_config(SandboxConfig config);

// Loopback, private, link-local, unspecified, carrier-grade NAT and the
// other internal ranges of core::is_public_address, IPv4-mapped forms
// included; every family but IPv4 and IPv6.
inline bool is_restricted_address(const sockaddr* addr) { return !core::is_public_socket_address(addr); }

}  // namespace orvo::sandbox
