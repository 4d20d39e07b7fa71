#include "server/scheduler/channel_bridges.h"

#include <mutex>

namespace orvo::server {

void ChannelBridgeRegistry::add(const std::string& key, Sender sender) {
    std::unique_lock lock(mutex_);
    bridges_[key] = std::move(sender);
}

void ChannelBridgeRegistry::remove(const std::string& key) {
    std::unique_lock lock(mutex_);
    bridges_.erase(key);
}

std::optional<ChannelBridgeRegistry::Sender> ChannelBridgeRegistry::find(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = bridges_.find(key);
    if (it == bridges_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orvo::server
