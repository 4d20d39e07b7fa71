#include "sandbox/network_filter.h"

#include <arpa/inet.h>

#include <cstring>

#include "sandbox/paths.h"

namespace orvo::sandbox {

std::shared_ptr<SharedConfig> make_shared_config(SandboxConfig config) {
    auto shared = std::make_shared<SharedConfig>();
    shared->config = std::move(config);
    return shared;
}

bool NetworkFilter::operator()(std::string_view host, std::uint16_t port) const {
    SandboxConfig copy;
    {
        std::lock_guard lk(config_->mu);
        copy = config_->config;
    }
    const std::string h(host);
    for (const auto& pattern : copy.denied_domains) {
        if (matches_domain_pattern(host, pattern)) {
            sandbox_debug_log("Denied by config rule: " + h);
            return false;
        }
    }
    for (const auto& pattern : copy.allowed_domains) {
        if (matches_domain_pattern(host, pattern)) {
            sandbox_debug_log("Allowed by config rule: " + h);
            return true;
        }
    }
    const std::string hp = h + ":" + std::to_string(port);
    if (ask_ && *ask_) {
        sandbox_debug_log("No matching config rule, asking user: " + hp);
        if ((*ask_)(NetworkRequest{h, port})) {
            sandbox_debug_log("User allowed: " + hp);
            return true;
        }
        sandbox_debug_log("User denied: " + hp);
        return false;
    }
    sandbox_debug_log("No matching config rule, denying: " + h);
    return false;
}

bool NetworkFilter::names_address(std::string_view ip) const {
    std::lock_guard lk(config_->mu);
    for (const auto& pattern : config_->config.denied_domains) {
        if (pattern == ip) return false;
    }
    for (const auto& pattern : config_->config.allowed_domains) {
        if (pattern == ip) return true;
    }
    return false;
}

namespace {

bool restricted_v4(std::uint32_t a) {
    const auto b0 = a >> 24, b1 = (a >> 16) & 0xff;
    if (b0 == 0 || b0 == 10 || b0 == 127) return true;
    if (b0 == 169 && b1 == 254) return true;
    if (b0 == 172 && (b1 & 0xf0) == 16) return true;
    if (b0 == 192 && b1 == 168) return true;
    if (b0 == 100 && (b1 & 0xc0) == 64) return true;
    if (b0 >= 224) return true;
    return false;
}

}  // namespace

bool is_restricted_address(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return restricted_v4(ntohl(in->sin_addr.s_addr));
    }
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        const std::uint8_t* b = in6->sin6_addr.s6_addr;
        static const std::uint8_t zero[16] = {};
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
        if ((b[0] & 0xfe) == 0xfc) return true;                                        // fc00::/7
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                        // fe80::/10
        if (b[0] == 0xff) return true;                                                 // multicast
        static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, mapped, 12) == 0) {
            std::uint32_t v4 = (std::uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15];
            return restricted_v4(v4);
        }
        return false;
    }
    return true;
}

}  // namespace orvo::sandbox
