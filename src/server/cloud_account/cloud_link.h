#pragma once
// The link to the OrvoAI cloud at start-up: the credential seed from the
// environment, the registration of the comm transports, the activation of
// the gateway link from the stored account, and the tasks that connect it
// at start and keep it up.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "comm/gateway/orvoai_plugin.h"
#include "config/config.h"
#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CommPluginManager;
}

namespace orvo::server {

// With ORVO_BOT_TOKEN set: an "orvoai" auth profile made once from it, or
// the preferred one given the hosted-gateway marker it lacks. Needs the
// credential encryptor (the key is sealed).
void seed_cloud_credential(const db::Store& store, const config::Config& config);

// The owner id inside a signed bot token's claims, or none.
std::optional<std::string> token_owner_id(std::string_view token);

// "orvoai", then "loopback"; neither made active.
void register_comm_plugins(comm::CommPluginManager& manager, comm::GatewayTimings timings = {});

// What activation reads and writes.
struct CloudLink {
    std::shared_ptr<comm::CommPluginManager> manager;
    std::shared_ptr<db::Store> store;
    config::OrvoAIConfig orvoai;
    std::filesystem::path data_dir;
    // Where "settings_updated" goes after a connect; none: nowhere.
    std::function<void(std::string type, nlohmann::json data)> events;
    // Started detached after each connect (the post-connect sequence).
    std::function<void()> post_connect;
};

// The stored account token, or the token the gateway rotated at its last
// handshake when the cache file holds another one; none without an account.
std::optional<std::string> load_cached_gateway_token(const db::Store& store, const std::filesystem::path& data_dir);

// This machine's name for the gateway ("" when none is known).
std::string local_hostname();

// Connects the gateway with the stored account (nothing to do when it is
// connected): "no bot_id", "no OrvoAI credentials", "empty OrvoAI token",
// "set_active: {}" or "connect: {}". A refused token is renewed once with
// the OAuth refresh token ("connect: {} (refresh failed)", "connect after
// refresh: {}"). A token the gateway rotated is stored with the account
// that was used; then "settings_updated" {"commEnabled":true} and the
// post-connect task. One activation runs at a time.
std::expected<void, std::string> activate_orvoai(const CloudLink& link);
// The same for a caller that holds `lock_activation()`.
std::expected<void, std::string> activate_orvoai_locked(const CloudLink& link);
[[nodiscard]] std::unique_lock<std::mutex> lock_activation();

struct GatewayWatchTimings {
    std::chrono::milliseconds first_delay{60'000};
    std::chrono::milliseconds backoff_start{30'000};
    std::chrono::milliseconds backoff_max{600'000};
    std::chrono::milliseconds sleep_threshold{10'000};
    std::chrono::milliseconds after_forced_disconnect{500};
    std::function<std::chrono::system_clock::time_point()> wall_clock;  // system_clock::now when empty
};

// The auto-connect at start and the watcher that reconnects after a
// disconnect notice, a sleep or a failed attempt, with back-off.
class GatewayLinkTasks {
public:
    // `wakes`: the token refreshers to wake after a sleep.
    GatewayLinkTasks(CloudLink link, std::vector<std::function<void()>> wakes, GatewayWatchTimings timings = {});
    ~GatewayLinkTasks();
    GatewayLinkTasks(const GatewayLinkTasks&) = delete;
    GatewayLinkTasks& operator=(const GatewayLinkTasks&) = delete;

    void stop();

private:
    void auto_connect();
    void watch();

    CloudLink link_;
    std::vector<std::function<void()>> wakes_;
    GatewayWatchTimings timings_;
    core::CancellationToken stop_;
    core::JoinHandle<void> auto_connect_task_;
    core::JoinHandle<void> watcher_task_;
};

// With the OrvoAI section enabled and a transport manager: the gateway's
// auto-connect and its watcher over `link`, waking `wakes` after a sleep
// (empty ones are left out); none otherwise.
std::unique_ptr<GatewayLinkTasks> start_gateway_link(CloudLink link, std::vector<std::function<void()>> wakes);

}  // namespace orvo::server
