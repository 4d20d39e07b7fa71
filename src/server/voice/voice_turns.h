#pragma once
// A voice call's finished turns: the chat they belong to, storing and
// announcing each ("voice_message"), and posting it to the Kinn
// conversation the call came from.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CommPluginManager;
}

namespace orvo::server {

class EventHub;

// Makes sure the chat row exists (a new one titled "New Chat" under
// `session_name`); false when it could not be read or made. Two callers
// racing for the same new chat both get true.
bool ensure_voice_chat(const db::Store& store, std::string_view chat_id, std::string_view session_name);

// Stores the trimmed text as a spoken message ({"voice":true}) and sends
// "voice_message" {chatId, content, id, role}; nothing for a blank text.
// True when a message was stored.
bool persist_voice_turn(const db::Store& store, const std::shared_ptr<EventHub>& hub, std::string_view chat_id,
                        std::string_view role, std::string_view text);

// Posts the turn to the Kinn conversation in the background and returns at
// once; a failure is logged ("failed to relay voice turn to kinn").
void relay_voice_turn(std::shared_ptr<comm::CommPluginManager> comm, std::string conversation_id,
                      std::string stream, std::string role, std::string text);

}  // namespace orvo::server
