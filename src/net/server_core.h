#pragma once
// Internal to src/net: what the HTTP and WebSocket halves of the server
// share. Includes Asio and Beast; never include it from a public header.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/http_server.h"
#include "net/route_table.h"

namespace orvo::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A connection the server can ask to wind down.
class Stoppable {
public:
    virtual ~Stoppable() = default;
    // Finish what is running, then close.
    virtual void begin_stop() = 0;
    // Close now.
    virtual void force_close() = 0;
};

// Hands requests to the blocking pool cheaply: a pool task that finished one
// takes the next queued one itself and waits a few microseconds for another
// before it returns, so a busy server rarely has to wake a pool thread.
// Every queued job has a task of its own ready for it, so a slow handler
// never holds up the jobs behind it.
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    void submit(std::move_only_function<void()> job);

private:
    void drain();
    std::mutex mu_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t free_ = 0;  // tasks that are not running a job
    std::atomic<std::size_t> queued_{0};
};

// WebSocket sessions of one network thread whose feed has something new,
// handed to that thread together: a publisher pays for one hand-off per
// burst and thread, not one per client (ws_server.cpp).
struct FeedWakeups {
    std::mutex mu;
    std::vector<std::move_only_function<void()>> pending;
    bool posted = false;
};

struct ServerCore {
    explicit ServerCore(ServerOptions o) : opts(std::move(o)) {}
    std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();

    ServerOptions opts;
    // The first network thread's context, which also accepts; the others
    // run one each of more_io (made at start).
    asio::io_context io{1};
    std::vector<std::unique_ptr<asio::io_context>> more_io;
    std::atomic<std::size_t> next_io{0};
    std::unique_ptr<RouteTable> table;
    FeedWakeups feed_wakeups;  // of `io`
    std::vector<std::unique_ptr<FeedWakeups>> more_feed_wakeups;  // of more_io, in order

    std::mutex mu;
    std::condition_variable changed;
    std::unordered_map<std::uint64_t, std::weak_ptr<Stoppable>> sessions;
    std::uint64_t next_id = 0;
    bool stopping = false;

    // The context a new connection lives on: the network threads in turn.
    asio::io_context& connection_io() {
        auto i = next_io.fetch_add(1, std::memory_order_relaxed) % (more_io.size() + 1);
        return i == 0 ? io : *more_io[i - 1];
    }

    // The wake-up batch of the network thread that runs `ctx`.
    FeedWakeups& feed_wakeups_of(const asio::execution_context& ctx) {
        for (std::size_t i = 0; i < more_io.size() && i < more_feed_wakeups.size(); ++i) {
            if (more_io[i].get() == &ctx) return *more_feed_wakeups[i];
        }
        return feed_wakeups;
    }

    // Nothing when the server is stopping.
    std::optional<std::uint64_t> add(std::weak_ptr<Stoppable> s) {
        std::lock_guard lk(mu);
        if (stopping) return std::nullopt;
        auto id = ++next_id;
        sessions.emplace(id, std::move(s));
        return id;
    }
    void remove(std::uint64_t id) {
        {
            std::lock_guard lk(mu);
            sessions.erase(id);
        }
        changed.notify_all();
    }
};

// Runs `job` on the core blocking pool.
void post_to_pool(std::move_only_function<void()> job);

// Hands an accepted upgrade over to a new WebSocket session (ws_server.cpp).
void start_websocket(std::shared_ptr<ServerCore> core, beast::tcp_stream stream,
                     http::request<http::string_body> upgrade, Request request, WsCallbacks callbacks,
                     WsRouteOptions options);

}  // namespace orvo::net::detail
