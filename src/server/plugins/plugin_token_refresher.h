#pragma once
// Keeps the signed-in accounts of multi-account plugins usable: every
// 1800 s (at once at start, and when woken after the computer slept) each
// recorded account's plugin renews its tokens with its refresh command and
// is asked with its status command whether the account is still signed
// in. An account signed out is flagged and announced once with a
// "Reconnect <label>" notification; one signed in again loses both flags.
// The account of an agent that no longer exists is removed (row and
// folder) instead of probed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

class EventHub;

inline constexpr std::chrono::seconds kPluginRefreshPeriod{1800};
inline constexpr std::chrono::seconds kPluginRefreshCommandTimeout{30};

class PluginTokenRefresher {
public:
    struct Parts {
        std::shared_ptr<db::Store> store;
        std::shared_ptr<qapp::PluginStore> plugins;
        std::shared_ptr<EventHub> hub;  // may be empty
        std::string local_user_id;
    };

    explicit PluginTokenRefresher(Parts parts, std::chrono::milliseconds period = kPluginRefreshPeriod);
    ~PluginTokenRefresher();  // stop()
    PluginTokenRefresher(const PluginTokenRefresher&) = delete;
    PluginTokenRefresher& operator=(const PluginTokenRefresher&) = delete;

    // The task; its first pass runs at once.
    void start();
    // Ends the task after the account under way.
    void stop();
    // Notify-one: the waiting task runs a pass now; a running one runs one more.
    void wake();
    // One pass over every recorded account (the task's work, callable alone).
    void run_pass();

private:
    void loop();

    Parts parts_;
    std::chrono::milliseconds period_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvo::server
