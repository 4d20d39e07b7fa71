#pragma once
// The running channel bridges of agents, each under "{agent id}:{plugin}":
// where an answer made outside a live conversation (a scheduled run bound to
// one) is posted. Empty until bridges register; made before anything that
// could register one starts.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/plugin_tool/plugin_state.h"

namespace orvo::tools::plugin {
class ChannelReplies;
}

namespace orvo::server {

class ChannelBridgeRegistry {
public:
    // Queues one operation for the bridge's plugin; false once the bridge has
    // gone.
    using Sender = std::function<bool(const nlohmann::json& op)>;

    // Lists the sender under `key` (replacing an older one), with the
    // replies its operations wait on, and gives the generation of this
    // listing.
    std::uint64_t add(const std::string& key, Sender sender,
                      std::shared_ptr<tools::plugin::ChannelReplies> replies = nullptr);
    // Takes the listing off when it is still the one of `generation`: an
    // ended bridge never removes the sender of its successor.
    void remove(const std::string& key, std::uint64_t generation);
    // A copy of the bridge's sender, so that nobody sends under the lock.
    std::optional<Sender> find(const std::string& key) const;
    // The replies of the bridge under `key`, when it listed them.
    std::shared_ptr<tools::plugin::ChannelReplies> replies(const std::string& key) const;

private:
    struct Listing {
        Sender sender;
        std::shared_ptr<tools::plugin::ChannelReplies> replies;
        std::uint64_t generation = 0;
    };
    mutable std::shared_mutex mutex_;
    std::map<std::string, Listing, std::less<>> bridges_;
    std::uint64_t last_generation_ = 0;
};

// The plugin tool's way to the bridges listed in `registry` (which it does
// not keep alive): a bridge's sender with its replies, when it listed both.
tools::plugin::ChannelBridgeLookup plugin_bridge_lookup(std::weak_ptr<const ChannelBridgeRegistry> registry);

// The look-up of a bridge's sender by key over `registry`, which it holds;
// it finds nothing without one.
std::function<std::optional<ChannelBridgeRegistry::Sender>(const std::string& key)> sender_lookup(
    std::shared_ptr<const ChannelBridgeRegistry> registry);

}  // namespace orvo::server
