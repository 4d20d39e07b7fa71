#include "server/channels/channel_bridges.h"

#include <mutex>

namespace orvo::server {

std::uint64_t ChannelBridgeRegistry::add(const std::string& key, Sender sender,
                                         std::shared_ptr<tools::plugin::ChannelReplies> replies) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = ++last_generation_;
    bridges_[key] = Listing{std::move(sender), std::move(replies), generation};
    return generation;
}

void ChannelBridgeRegistry::remove(const std::string& key, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    auto it = bridges_.find(key);
    if (it != bridges_.end() && it->second.generation == generation) bridges_.erase(it);
}

std::optional<ChannelBridgeRegistry::Sender> ChannelBridgeRegistry::find(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = bridges_.find(key);
    if (it == bridges_.end()) return std::nullopt;
    return it->second.sender;
}

std::shared_ptr<tools::plugin::ChannelReplies> ChannelBridgeRegistry::replies(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = bridges_.find(key);
    if (it == bridges_.end()) return nullptr;
    return it->second.replies;
}

tools::plugin::ChannelBridgeLookup plugin_bridge_lookup(std::weak_ptr<const ChannelBridgeRegistry> registry) {
    return
        [registry = std::move(registry)](const std::string& key) -> std::optional<tools::plugin::ChannelBridgeHandle> {
            auto bridges = registry.lock();
            if (!bridges) return std::nullopt;
            auto sender = bridges->find(key);
            auto replies = bridges->replies(key);
            if (!sender || !replies) return std::nullopt;
            return tools::plugin::ChannelBridgeHandle{std::move(*sender), std::move(replies)};
        };
}

std::function<std::optional<ChannelBridgeRegistry::Sender>(const std::string& key)> sender_lookup(
    std::shared_ptr<const ChannelBridgeRegistry> registry) {
    return [registry = std::move(registry)](const std::string& key) -> std::optional<ChannelBridgeRegistry::Sender> {
        if (!registry) return std::nullopt;
        return registry->find(key);
    };
}

}  // namespace orvo::server
