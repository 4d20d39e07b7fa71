/*
 * Decides whether a proxied connection may go out, in two stages. The call operator settles the
 * host name as the client gave it, before it is resolved; names_address answers for a resolved
 * address, and reads the user's configuration instead of the command's. Each takes the mutex of
 * the configuration it reads, since others hold the same object.
 */
#include "sandbox/network_filter.h"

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
        // Held for the copy alone: the ask hook below may wait for a person, and a lock kept that
        // long would block other connections' decisions.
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
    std::lock_guard lk(user_->mu);
    for (const auto& pattern : user_->config.denied_domains) {
        if (pattern == ip) return false;
    }
    for (const auto& pattern : user_->config.allowed_domains) {
        if (pattern == ip) return true;
    }
    return false;
}

}  // namespace orvo::sandbox
