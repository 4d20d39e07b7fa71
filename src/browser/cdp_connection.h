#pragma once
// One DevTools-protocol connection over a transport (the browser's pipes or
// its DevTools WebSocket). A reader thread matches answers to waiting
// commands and counts each page session's load events; when the transport
// ends, the connection is dead and every waiting command fails at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "browser/cdp_transport.h"
#include "core/json_value.h"

namespace orvo::browser {

// Why a command got no result.
struct CdpCallError {
    enum class Kind : std::uint8_t {
        Closed,    // the connection is gone ("connection closed")
        TimedOut,  // no answer within the time given ("timed out")
        Browser,   // the browser answered with an error (its message)
    };
    Kind kind = Kind::Closed;
    std::string message;

    bool is(Kind k) const { return kind == k; }
    const std::string& to_string() const { return message; }
};

template <class T>
using CdpResult = std::expected<T, CdpCallError>;

class CdpConnection {
public:
    explicit CdpConnection(std::unique_ptr<CdpTransport> transport);
    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    // Sends the command (on a page's session when `session_id` is not
    // empty) and waits for its answer: the result, or why there is none.
    CdpResult<core::JsonValue> call(std::string_view method, const nlohmann::json& params, std::string_view session_id,
                                    std::chrono::milliseconds timeout);

    bool alive() const { return alive_.load(); }

    // How many "Page.loadEventFired" events the session has seen so far;
    // wait_for_load waits until the count passes `seen` or the deadline.
    std::uint64_t load_count(const std::string& session_id) const;
    bool wait_for_load(const std::string& session_id, std::uint64_t seen,
                       std::chrono::steady_clock::time_point deadline) const;

private:
    struct Pending {
        bool done = false;
        std::optional<core::JsonValue> result;
        std::string error;    // the browser's message
        bool closed = false;  // ended by the connection going away
    };
    void read_loop();
    void mark_dead();

    std::unique_ptr<CdpTransport> transport_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Pending> pending_;
    std::map<std::string, std::uint64_t, std::less<>> loads_;
    std::thread reader_;
};

}  // namespace orvo::browser
