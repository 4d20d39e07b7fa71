#pragma once
// The steps of setting up a voice call that stand on their own: which agent
// the caller means, whether the chat may be used, the spoken persona's
// instructions with the chat's recent messages, and the one task tool.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// "assistant" as it is; an agent's id as it is; else the first of the 1000
// most recent agents whose Kinn agent id or handle equals it, or, for
// "bot_X_SUFFIX", whose handle ends with SUFFIX or whose name slug equals
// it; else "assistant" for "bot_X" and the given id unchanged otherwise.
std::string resolve_voice_agent_id(const db::Store& store, const std::string& given);

// The agent's name in lower case with spaces and underscores made "-".
std::string voice_name_slug(std::string_view name);

// "agent:" + agent id + ":thread:" + chat id.
std::string voice_session_key(std::string_view agent_id, std::string_view chat_id);

// Nothing when the chat may carry the call: a canonical UUID that is new or
// whose chat belongs to this agent's voice session key. Else the refusal
// text for the caller.
std::expected<void, std::string> check_voice_chat(const db::Store& store, std::string_view agent_id,
                                                   std::string_view chat_id);

// The persona prompt, then the chat's last 12 non-empty messages (300
// characters each) when it has any.
std::string build_voice_instructions(const db::Store& store, std::string_view chat_id);

// The definition of the "orvo" function tool.
nlohmann::json voice_task_tool_definition();

// The vendor voice for the agent (its stored voice mapped; "eve" when it has
// none or cannot be read).
std::string voice_for_agent(const db::Store& store, const std::string& agent_id);

}  // namespace orvo::server
