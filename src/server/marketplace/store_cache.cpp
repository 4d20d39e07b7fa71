/*
 * Keeps JSON answers in a map guarded by one mutex, for a single account at a time. find only
 * reads, so stale entries stay until store sweeps them.
 */
#include "server/marketplace/store_cache.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvo::server {

std::optional<nlohmann::json> StoreCache::find(const std::string& account, const std::string& key,
                                               std::chrono::seconds ttl) const {
    std::lock_guard lock(mu_);
    if (account != account_) return std::nullopt;
    auto it = entries_.find(key);
    // The age is compared with the caller's ttl, so one entry can be fresh for one reader and
    // expired for another.
    if (it == entries_.end() || std::chrono::steady_clock::now() - it->second.fetched_at >= ttl) return std::nullopt;
    return it->second.value.get();
}

void StoreCache::store(const std::string& account, const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (account != account_) {
        entries_.clear();
        account_ = account;
    }
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.fetched_at >= kLongestLifetime; });
    // Replacing a key already held needs no room, so a full cache of 256 evicts only for a new
    // key.
    if (!entries_.contains(key) && entries_.size() >= kMaxEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.fetched_at < b.second.fetched_at;
        });
        entries_.erase(oldest);
    }
    entries_.insert_or_assign(key, Entry{now, std::move(value)});
}

std::size_t StoreCache::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace orvo::server
