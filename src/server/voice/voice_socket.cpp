#include "server/voice/voice_socket.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "server/voice/voice_bridge.h"
#include "server/voice/voice_setup.h"
#include "voice/realtime_endpoint.h"
#include "voice/realtime_session.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

constexpr std::size_t kClientQueue = 64;
constexpr std::string_view kNoCredential =
    "Voice conversation needs a OrvoAI account or an xAI API key (Settings \xE2\x86\x92 Providers).";

void refuse(const net::WsSessionPtr& client, std::string_view message) {
    client->send_text(nlohmann::json{{"type", "Error"}, {"message", std::string(message)}}.dump());
    client->close(1000);
}

// The call, from set-up to its end.
void handle_voice_ws(net::WsSessionPtr client, VoiceClientInput input, VoiceParts parts, VoiceConversationQuery q) {
    log().info("conversation WebSocket connected");
    if (q.agent_id && !q.agent_id->empty() && parts.runs.store) q.agent_id = resolve_voice_agent_id(*parts.runs.store, *q.agent_id);
    if (!q.agent_id || q.agent_id->empty()) return refuse(client, "Voice needs an agent to bind to.");
    if (!q.chat_id || q.chat_id->empty()) q.chat_id = core::new_uuid_v4();
    if (!parts.runs.store) return refuse(client, kNoCredential);
    if (auto ok = check_voice_chat(*parts.runs.store, *q.agent_id, *q.chat_id); !ok) return refuse(client, ok.error());
    auto endpoint = voice::resolve_realtime_endpoint(*parts.runs.store, parts.realtime_url);
    if (!endpoint) return refuse(client, kNoCredential);

    voice::RealtimeConfig config;
    config.url = std::move(endpoint->url);
    config.api_key = std::move(endpoint->api_key);
    config.instructions = build_voice_instructions(*parts.runs.store, *q.chat_id);
    config.keyterms = {"Orvo", "OrvoAI", "OrvoLoop", "Ravik"};
    config.replace = nlohmann::json{{"Orvo", "Or-voh"}, {"OrvoAI", "Or-voh A I"}, {"OrvoLoop", "Or-voh Loop"}};
    config.tools = {voice_task_tool_definition()};
    config.bot_id = *q.agent_id;
    config.voice = voice_for_agent(*parts.runs.store, *q.agent_id);

    auto session = voice::connect_realtime(std::move(config));
    if (!session) {
        log().error("realtime connect failed", {{"error", session.error().display()}});
        return refuse(client, "Voice connection failed: " + session.error().display());
    }
    run_voice_bridge(std::move(client), std::move(input), std::move(parts), std::move(q), std::move(*session));
}

// The client's messages, from the socket's callbacks to the call's task.
struct ClientFeed {
    std::mutex mu;
    std::optional<core::Sender<net::WsMessage>> tx;

    std::optional<core::Sender<net::WsMessage>> sender() {
        std::lock_guard lk(mu);
        return tx;
    }
    void end() {
        std::lock_guard lk(mu);
        if (tx) tx->close();
        tx.reset();
    }
};

}  // namespace

net::WsCallbacks voice_conversation_session(VoiceParts parts, VoiceConversationQuery query) {
    auto feed = std::make_shared<ClientFeed>();
    auto [tx, rx] = core::channel<net::WsMessage>(kClientQueue);
    feed->tx = std::move(tx);
    auto start = std::make_shared<std::optional<std::tuple<VoiceClientInput, VoiceParts, VoiceConversationQuery>>>(
        std::in_place, std::move(rx), std::move(parts), std::move(query));
    net::WsCallbacks cb;
    cb.on_open = [start](const net::WsSessionPtr& client) {
        if (!*start) return;
        auto [input, parts, query] = std::move(**start);
        start->reset();
        core::spawn(
            [client, input = std::move(input), parts = std::move(parts), query = std::move(query)]() mutable {
                handle_voice_ws(client, std::move(input), std::move(parts), std::move(query));
            },
            "voice conversation");
    };
    // Waits while 64 messages are queued: the socket's own reading then
    // pauses, and nothing is lost.
    cb.on_message = [feed](const net::WsSessionPtr&, net::WsMessage m) {
        if (auto tx = feed->sender()) (void)tx->send(std::move(m));
    };
    cb.on_close = [feed](const net::WsSessionPtr&, const net::WsCloseInfo&) { feed->end(); };
    return cb;
}

}  // namespace orvo::server
