#pragma once
// What the cloud account routes read: the store, the comm link, the OrvoAI
// settings, the local port, and what they remember between requests (the
// account's plan and the model gateway's usage, both tied to the account
// they were read for).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "config/config.h"
#include "server/chat/ravik_usage.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CommPluginManager;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

// The plan and the usage figures of the linked account. Each is kept with
// the token it was read with: when the stored account changes, they are
// gone. Usage older than five minutes is read again.
class AccountMemory {
public:
    static constexpr std::chrono::minutes kUsageLifetime{5};

    std::string plan(const std::string& token) const;
    void set_plan(const std::string& token, std::string plan);
    std::optional<RavikUsage> usage(const std::string& token) const;
    void set_usage(const std::string& token, RavikUsage usage);
    void clear();

private:
    mutable std::mutex mu_;
    std::string plan_token_;
    std::string plan_ = "free";
    std::string usage_token_;
    std::optional<RavikUsage> usage_;
    std::chrono::steady_clock::time_point usage_at_;
};

struct CloudAccountParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<comm::CommPluginManager> comm;
    config::OrvoAIConfig orvoai;
    std::uint16_t port = 0;
    std::filesystem::path data_dir;
    // Where "settings_updated" goes after a connect; none: nowhere.
    std::function<void(std::string type, nlohmann::json data)> events;
    std::shared_ptr<AccountMemory> memory;
    // Started detached after a connect (the account link's post-connect
    // sequence); none: nothing follows.
    std::function<void()> post_connect;
    // The plugins whose converters make a shared deck's preview.
    std::shared_ptr<const qapp::PluginStore> plugins;
};

}  // namespace orvo::server
