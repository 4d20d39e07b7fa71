#pragma once
// The marketplace answers kept in memory: by key, for the account they were
// fetched with (another account finds nothing), each good for the time its
// reader allows. At most 256 entries: expired ones go first, then the
// oldest.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::server {

class StoreCache {
public:
    static constexpr std::size_t kMaxEntries = 256;
    // The longest time any reader keeps an entry.
    static constexpr std::chrono::seconds kLongestLifetime{600};

    // A copy of the value stored for `account` under `key` less than `ttl` ago.
    std::optional<nlohmann::json> find(const std::string& account, const std::string& key,
                                       std::chrono::seconds ttl) const;
    void store(const std::string& account, const std::string& key, nlohmann::json value);
    std::size_t size() const;

private:
    struct Entry {
        std::chrono::steady_clock::time_point fetched_at;
        core::JsonValue value;
    };
    mutable std::mutex mu_;
    std::string account_;
    std::map<std::string, Entry> entries_;
};

}  // namespace orvo::server
