#pragma once
// The running channel bridges of agents, each under "{agent id}:{plugin}":
// where an answer made outside a live conversation (a scheduled run bound to
// one) is posted. Empty until bridges register; made before anything that
// could register one starts.
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

class ChannelBridgeRegistry {
public:
    // Queues one operation for the bridge's plugin; false once the bridge has
    // gone.
    using Sender = std::function<bool(const nlohmann::json& op)>;

    void add(const std::string& key, Sender sender);
    void remove(const std::string& key);
    // A copy of the bridge's sender, so that nobody sends under the lock.
    std::optional<Sender> find(const std::string& key) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, Sender, std::less<>> bridges_;
};

}  // namespace orvo::server
