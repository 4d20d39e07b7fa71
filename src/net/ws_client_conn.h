#pragma once
// Internal to src/net: the connection behind WsClient, one template for ws://
// and wss:// (instantiated in ws_client_plain.cpp and ws_client_tls.cpp so the
// two compile in parallel).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "net/ws_client.h"

namespace orvo::net {

namespace wsc {

constexpr std::size_t kMaxInbox = 256;
enum OutKind { kText, kBinary, kPing, kClose };

inline WsError make_error(WsError::Kind kind, std::string message) {
    WsError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

inline WsError closed_error(const WsCloseInfo& info) {
    WsError e = make_error(WsError::Kind::Closed, "closed (" + std::to_string(info.code) + ")");
    e.close_info = info;
    return e;
}

struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};

}  // namespace wsc

// What both the plain and the TLS connection share: the inbox.
struct WsClient::Impl {
    virtual ~Impl() = default;
    virtual std::expected<void, WsError> write(int kind, std::string_view data, std::uint16_t code) = 0;
    virtual void resume_reading() = 0;
    virtual void shutdown() = 0;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<WsMessage> inbox;
    bool ended = false;
    bool paused = false;
    WsCloseInfo close_info;
    // When the last frame of any kind (pings and pongs too) came in.
    std::atomic<std::chrono::steady_clock::rep> last_frame{std::chrono::steady_clock::now().time_since_epoch().count()};

    void mark_frame() { last_frame.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

    std::expected<WsMessage, WsError> read(std::optional<std::chrono::milliseconds> timeout,
                                           const core::CancellationToken& cancel) {
        auto reg = cancel.on_cancel([this] {
            std::lock_guard lk(mu);
            cv.notify_all();
        });
        std::unique_lock lk(mu);
        auto ready = [&] { return !inbox.empty() || ended || cancel.is_cancelled(); };
        if (timeout) {
            if (!cv.wait_for(lk, *timeout, ready)) return std::unexpected(wsc::make_error(WsError::Kind::Timeout, "timeout"));
        } else {
            cv.wait(lk, ready);
        }
        if (!inbox.empty()) {
            WsMessage m = std::move(inbox.front());
            inbox.pop_front();
            bool resume = paused && inbox.size() < wsc::kMaxInbox / 2;
            if (resume) paused = false;
            lk.unlock();
            if (resume) resume_reading();
            return m;
        }
        if (ended) return std::unexpected(wsc::closed_error(close_info));
        return std::unexpected(wsc::make_error(WsError::Kind::Cancelled, "cancelled"));
    }

    bool open() {
        std::lock_guard lk(mu);
        return !ended;
    }
};


namespace wsc {
// Connects; the connection reads on the shared client network thread.
std::expected<std::shared_ptr<WsClient::Impl>, WsError> connect_plain(ParsedUrl url, WsClientOptions options);
std::expected<std::shared_ptr<WsClient::Impl>, WsError> connect_tls(ParsedUrl url, WsClientOptions options);
}  // namespace wsc

}  // namespace orvo::net
