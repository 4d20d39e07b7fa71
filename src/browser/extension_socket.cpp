#include "browser/extension_socket.h"

#include <mutex>
#include <optional>

#include "browser/extension_bridge.h"
#include "browser/extension_frames.h"
#include "core/log.h"

namespace orvo::browser {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// Requests a socket may hold unsent before further ones are dropped.
constexpr std::size_t kQueueLimit = 64;

struct Connection {
    std::mutex mu;
    std::optional<std::uint64_t> id;
    bool closed = false;
};

void register_once(ExtensionBridge& bridge, Connection& c, const net::WsSessionPtr& session, std::string browser) {
    std::weak_ptr<net::WsSession> weak = session;
    c.id = bridge.register_connection(std::move(browser), [weak](std::string frame) {
        auto s = weak.lock();
        if (!s || !s->is_open() || s->queued() >= kQueueLimit) return false;
        return s->send_text(std::move(frame));
    });
}

}  // namespace

net::WsCallbacks extension_socket(std::shared_ptr<ExtensionBridge> bridge) {
    auto conn = std::make_shared<Connection>();
    net::WsCallbacks cb;
    cb.on_message = [bridge, conn](const net::WsSessionPtr& session, net::WsMessage msg) {
        std::unique_lock lock(conn->mu);
        if (conn->closed) return;
        std::optional<ExtensionFrame> frame;
        if (!msg.binary) frame = parse_extension_frame(msg.data);
        if (!conn->id) {
            std::string browser = "unknown";
            if (frame) {
                if (auto* hello = std::get_if<HelloFrame>(&*frame)) {
                    browser = hello->browser;
                    log().debug("extension relay identified", {{"browser", browser}});
                }
            }
            register_once(*bridge, *conn, session, browser);
            return;
        }
        auto id = *conn->id;
        lock.unlock();
        if (!frame) return;
        if (auto* answer = std::get_if<AnswerFrame>(&*frame)) {
            std::expected<core::JsonValue, std::string> outcome = answer->result;
            if (answer->error) outcome = std::unexpected(*answer->error);
            bridge->handle_tool_result(id, answer->id, std::move(outcome));
        } else if (std::get_if<HelloFrame>(&*frame)) {
            log().debug("extension bridge handshake: hello");
        } else {
            const auto& type = std::get<OtherFrame>(*frame).type;
            if (type == "connected") {
                log().debug("extension bridge handshake: connected");
            } else {
                log().debug("extension bridge unknown msg: " + type);
            }
        }
    };
    cb.on_close = [bridge, conn](const net::WsSessionPtr& session, const net::WsCloseInfo&) {
        std::lock_guard lock(conn->mu);
        conn->closed = true;
        if (!conn->id) register_once(*bridge, *conn, session, "unknown");
        bridge->unregister_connection(*conn->id);
    };
    return cb;
}

}  // namespace orvo::browser
