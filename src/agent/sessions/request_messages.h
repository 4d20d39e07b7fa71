#pragma once
// Stored conversation rows turned into the provider-neutral messages of a
// model request.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/sessions/session_store.h"
#include "ai/provider.h"

namespace orvo::agent {

// Metadata member that keeps an assistant turn's thinking blocks, so that a
// provider that signs its thinking can be given it back.
inline constexpr const char* thinking_blocks_member = "thinkingBlocks";

// Metadata member of a run's final error kept with its chat: the chat shows
// it after a reload, and no model request carries it.
inline constexpr const char* run_error_member = "runError";

class SessionManager;
// Stores the error a run ended with as an assistant row of its session
// marked with run_error_member; a failed store is logged and dropped.
void store_run_error(SessionManager& sessions, const std::string& session_id, const std::string& text);

// Drops rows that carry nothing and the stored run errors, parses the JSON
// columns (unreadable ones become absent), takes the images (and an
// assistant turn's thinking blocks) out of the metadata. Never fails.
std::vector<ai::Message> stored_to_request_messages(const std::vector<ChatMessage>& rows);

// The images of a metadata "images" member: all of them, or none when any
// element does not read as an image.
std::optional<std::vector<ai::ImageContent>> read_images(const nlohmann::json& value);
nlohmann::json images_json(const std::vector<ai::ImageContent>& images);

nlohmann::json thinking_blocks_json(const std::vector<ai::ThinkingBlock>& blocks);
std::optional<std::vector<ai::ThinkingBlock>> read_thinking_blocks(const nlohmann::json& value);

}  // namespace orvo::agent
