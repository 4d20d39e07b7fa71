#pragma once
// The server side of one WebSocket, and what a `ws` route answers at upgrade.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/waitable.h"
#include "net/http_types.h"

namespace orvo::net {

struct WsMessage {
    bool binary = false;
    std::string data;
};

// How the socket ended: the peer's close code, or 1006 when it just went away.
struct WsCloseInfo {
    std::uint16_t code = 1006;
    std::string reason;
};

// Texts a session takes for itself whenever its outgoing queue has room, so a
// fan-out needs no thread of its own per client and texts that pile up while
// the socket is busy leave together. A session whose feed holds more than it
// can take leaves the rest to the feed (which may skip what its client
// missed); the client is never closed for being slow.
class WsFeed {
public:
    virtual ~WsFeed() = default;
    // Appends at most `max` ready texts to `out` without waiting. False once
    // the feed has ended and everything was taken.
    virtual bool take(std::vector<std::shared_ptr<const std::string>>& out, std::size_t max) = 0;
    // Calls `wake` (on any thread) whenever take may give more, as long as
    // the registration is held.
    virtual core::WaitRegistration on_ready(std::function<void()> wake) = 0;
};

// Thread-safe: any task may send on a session. Sends are queued; a session
// whose queue overflows is closed (1008) and every later send is refused. A
// sender that must not lose the client (a fan-out that skips instead) checks
// queued() or waits in wait_for_room() before sending.
class WsSession {
public:
    virtual ~WsSession() = default;

    // False when the session is closed (or was closed by this call because
    // its outgoing queue overflowed).
    virtual bool send_text(std::string text) = 0;
    // The same as send_text, for a text several sessions send (nothing is
    // copied per session).
    virtual bool send_shared_text(std::shared_ptr<const std::string> text) { return send_text(*text); }
    virtual bool send_binary(std::string data) = 0;
    virtual bool ping(std::string payload = {}) = 0;
    // Sends a close frame after what is already queued.
    virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;

    virtual bool is_open() const = 0;

    // Messages queued and not yet written to the socket.
    virtual std::size_t queued() const { return 0; }
    // Waits until the outgoing queue is at most half full, so that a sender
    // that would rather skip than be closed can hold back. False when the
    // time-out passed first or the session is closed.
    virtual bool wait_for_room(std::chrono::milliseconds timeout) {
        (void)timeout;
        return is_open();
    }
    // From now on the session sends the feed's texts, after what is already
    // queued and interleaved with later sends, until the feed or the
    // session ends. One feed per session; a second replaces the first.
    virtual void attach_feed(std::shared_ptr<WsFeed> feed) = 0;

    // The upgrade request, path parameters and extensions included.
    virtual const Request& request() const = 0;
    // Unique within the process.
    virtual std::uint64_t id() const = 0;
};

using WsSessionPtr = std::shared_ptr<WsSession>;

// Every callback runs on the blocking pool, one at a time per session and in
// order: on_open first, then each message, then on_close once.
struct WsCallbacks {
    std::function<void(const WsSessionPtr&)> on_open;
    std::function<void(const WsSessionPtr&, WsMessage)> on_message;
    std::function<void(const WsSessionPtr&, const WsCloseInfo&)> on_close;
};

// The answer of a `ws` route to the upgrade request.
class WsUpgrade {
public:
    static WsUpgrade accept(WsCallbacks callbacks) { return WsUpgrade(std::move(callbacks), std::nullopt); }
    // Answers the upgrade request with this HTTP response instead.
    static WsUpgrade refuse(Response response) { return WsUpgrade({}, std::move(response)); }

    bool accepted() const { return !refusal_.has_value(); }
    WsCallbacks& callbacks() { return callbacks_; }
    Response& refusal() { return *refusal_; }

private:
    WsUpgrade(WsCallbacks cb, std::optional<Response> refusal)
        : callbacks_(std::move(cb)), refusal_(std::move(refusal)) {}
    WsCallbacks callbacks_;
    std::optional<Response> refusal_;
};

// Options of one WebSocket route.
struct WsRouteOptions {
    // The largest message a peer may send on the route; 0 keeps the
    // server's ws_max_message_bytes.
    std::size_t max_message_bytes = 0;
};

// Sees the upgrade request (headers, path parameters, peer) on the blocking
// pool before anything is accepted.
using WsHandler = std::function<WsUpgrade(Request&)>;

}  // namespace orvo::net
