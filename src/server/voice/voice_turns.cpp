#include "server/voice/voice_turns.h"

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

constexpr std::string_view kVoiceMetadata = R"({"voice":true})";

}  // namespace

bool ensure_voice_chat(const db::Store& store, std::string_view chat_id, std::string_view session_name) {
    const std::string chat(chat_id);
    auto found = db::get_chat(store, chat_id);
    if (!found) {
        log().error("failed to look up voice chat", {{"error", found.error().to_string()}, {"chat", chat}});
        return false;
    }
    if (*found) return true;
    // Insert-or-ignore: a tool run making the same chat at the same moment
    // is no failure.
    auto made = db::create_chat_if_absent(store, chat_id, session_name, "New Chat");
    if (!made) {
        log().error("failed to create voice chat", {{"error", made.error().to_string()}, {"chat", chat}});
        return false;
    }
    if (*made) log().info("voice chat created on first activity", {{"chat", chat}});
    return true;
}

bool persist_voice_turn(const db::Store& store, const std::shared_ptr<EventHub>& hub, std::string_view chat_id,
                        std::string_view role, std::string_view text) {
    const auto content = core::trim_unicode(text);
    if (content.empty()) return false;
    const std::string id = core::new_uuid_v4();
    auto stored = db::append_chat_message(store, id, chat_id, role, content, std::nullopt, std::nullopt, std::nullopt,
                                          kVoiceMetadata, std::nullopt);
    if (!stored) {
        log().error("failed to persist voice turn", {{"error", stored.error().to_string()}, {"chat", std::string(chat_id)}});
        return false;
    }
    if (hub) {
        hub->broadcast_event("voice_message",
                             nlohmann::json(wire::answers::VoiceMessageFrameData{.chat_id = std::string(chat_id),
                                                                                 .content = std::string(content),
                                                                                 .id = id,
                                                                                 .role = std::string(role)}));
    }
    return true;
}

void relay_voice_turn(std::shared_ptr<comm::CommPluginManager> comm, std::string conversation_id, std::string stream,
                      std::string role, std::string text) {
    comm::CommMessage m;
    m.id = core::new_uuid_v4();
    m.conversation_id = std::move(conversation_id);
    m.topic = std::move(stream);
    m.content = std::move(text);
    if (role == "user") {
        m.metadata = {{"relay", "true"}, {"role", "user"}, {"senderName", "You"}, {"via", "voice"}};
        m.human_injected = true;
    } else {
        m.metadata = {{"senderKind", "agent"}, {"via", "voice"}};
    }
    m.extra_kind = 6;
    core::spawn(
        [comm = std::move(comm), m = std::move(m)]() mutable {
            std::string error = "no cloud transport";
            if (comm) {
                auto sent = comm->comm_send(std::move(m));
                if (sent) return;
                if (sent.error().kind() != comm::CommError::Kind::NoActivePlugin) error = sent.error().to_string();
            }
            log().warn("failed to relay voice turn to kinn", {{"error", error}});
        },
        "voice turn relay");
}

}  // namespace orvo::server
