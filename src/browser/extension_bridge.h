#pragma once
// The meeting point of the extension's relay connections and the code that
// wants browser actions done: it picks a connection for each action, numbers
// the requests, hands the extension's answers to the waiting callers, gives
// up after a time limit and serves a repeated page read from a short cache.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "browser/extension_frames.h"
#include "core/json_value.h"

namespace orvo::browser {

// A failed request: its text, and whether the request may have reached an
// extension (then the action may have run there).
struct BridgeFailure {
    std::string message;
    bool maybe_delivered = false;
};

class ExtensionBridge {
public:
    // Puts a frame on a connection's socket without waiting; false when its
    // queue is full or the socket is gone.
    using Sender = std::function<bool(std::string frame)>;

    explicit ExtensionBridge(std::chrono::milliseconds wait_limit = std::chrono::seconds(60),
                             std::chrono::milliseconds page_cache_age = std::chrono::milliseconds(2500));

    std::uint64_t register_connection(std::string browser, Sender send);
    // Ends the connection; its waiting requests fail at once with
    // "Extension disconnected while waiting".
    void unregister_connection(std::uint64_t conn_id);
    void handle_tool_result(std::uint64_t conn_id, std::uint64_t id, std::expected<core::JsonValue, std::string> outcome);

    std::expected<core::JsonValue, BridgeFailure> execute_tool(std::string_view tool, const nlohmann::json& args,
                                                               std::optional<std::string> session);
    std::expected<core::JsonValue, BridgeFailure> execute_batch(const nlohmann::json& args,
                                                                std::optional<std::string> session);
    // Hands a command to every connection; nothing waits for an answer.
    void send_command(std::string_view name, std::optional<std::string> session);

    // A connection is registered, or the table is being changed right now.
    bool is_connected() const;
    bool was_recently_active(std::chrono::milliseconds window) const;
    bool wait_for_connection(std::chrono::milliseconds limit) const;
    void set_preferred_browser(std::string name);

private:
    struct Connection {
        std::string browser;
        Sender send;
    };
    struct Pending {
        std::uint64_t owner = 0;
        bool done = false;
        std::expected<core::JsonValue, std::string> outcome;
    };
    std::expected<core::JsonValue, BridgeFailure> request(ExtensionRequest r, std::string_view tool);

    std::chrono::milliseconds wait_limit_;
    std::chrono::milliseconds page_cache_age_;
    std::atomic<std::uint64_t> next_conn_id_{1};
    std::atomic<std::uint64_t> next_request_id_{1};
    mutable std::mutex connections_mu_;
    std::map<std::uint64_t, Connection> connections_;
    std::optional<std::chrono::steady_clock::time_point> last_activity_;
    std::string preferred_;
    std::mutex pending_mu_;
    std::condition_variable pending_cv_;
    std::map<std::uint64_t, Pending> pending_;
    std::mutex cache_mu_;
    std::map<std::string, std::pair<core::JsonValue, std::chrono::steady_clock::time_point>, std::less<>> page_cache_;
};

}  // namespace orvo::browser
