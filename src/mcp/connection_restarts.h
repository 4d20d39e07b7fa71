#pragma once
// Starting lost MCP connections again. Each loss is recorded at once, then
// the integration is connected again after a pause that doubles with every
// loss in a row (kRestartFirstDelay, capped at kRestartMaxDelay); a
// connection that stayed up for kRestartStableAfter starts the count anew.
// A failed attempt is tried again the same way; one that finds nothing to
// do (the integration was turned off, removed, connected by someone else,
// or needs the user to sign in) ends the restarts of that integration.
// The loss is recorded on the caller's thread; the restarts run on one
// thread of their own, one integration at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvo::mcp {

class JobQueue;

inline constexpr std::chrono::milliseconds kRestartFirstDelay{1'000};
inline constexpr std::chrono::milliseconds kRestartMaxDelay{300'000};
inline constexpr std::chrono::milliseconds kRestartStableAfter{60'000};

enum class RestartOutcome { Connected, Failed, Done };

class ConnectionRestarts {
public:
    struct Hooks {
        std::function<void(const std::string& id, const std::string& reason)> record_loss;
        std::function<RestartOutcome(const std::string& id)> restart;
    };

    explicit ConnectionRestarts(Hooks hooks);
    ~ConnectionRestarts();  // stop()
    ConnectionRestarts(const ConnectionRestarts&) = delete;
    ConnectionRestarts& operator=(const ConnectionRestarts&) = delete;

    // From any thread; records the loss before it returns.
    void lost(const std::string& id, const std::string& reason);
    // No restart runs after this; one under way ends first.
    void stop();

    // The pause before attempt `n` (0 for the first after a stable run).
    static std::chrono::milliseconds delay_for(int n);

private:
    struct State {
        int attempts = 0;
        std::chrono::steady_clock::time_point up_since{};
        bool up = false;
    };
    void on_lost(const std::string& id);
    void schedule(const std::string& id);
    void attempt(const std::string& id);

    Hooks hooks_;
    std::mutex record_mu_;
    bool stopped_ = false;
    std::shared_ptr<JobQueue> queue_;
    std::unordered_map<std::string, State> states_;  // the queue's thread only
};

}  // namespace orvo::mcp
