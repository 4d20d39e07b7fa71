/*
 * Answers a chat text that names a session command with a Markdown reply. The handler parses the
 * text, works out which session key the command acts on and passes it to one function per command.
 * Failures become reply text too, so a recognised command does not fall through to an ordinary
 * run. Compaction is only started here; its outcome is sent later as an event.
 */
#include "server/chat/session_commands.h"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "server/chat/chat_service.h"
#include "server/chat/mention_delegation.h"
#include "server/chat/session_command_parse.h"
#include "server/chat/session_compact.h"
#include "server/chat/session_models.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

using nlohmann::json;

using Command = SessionCommand;

constexpr std::string_view kHelp =
    "**Available commands:**\n\n"
    "| Command | Description |\n"
    "|---|---|\n"
    "| `/new` | Start a new conversation (preserves history) |\n"
    "| `/clear` | Clear current conversation messages |\n"
    "| `/compact` | Summarize & compress old messages |\n"
    "| `/model [name]` | Show or switch model |\n"
    "| `/status` | Show agent & system status |\n"
    "| `/help` | Show this help |";

// Looks up the session by key, starts a new chat in it and announces that to the clients.
std::string new_chat(const SessionCommandParts& parts, const std::string& key) {
    auto session_id = find_session_id(parts, key);
    // Starts as a copy of the lookup's result, so that a failed lookup keeps its own error and
    // both failures share the reply below.
    types::Result<std::string> chat_id = session_id;
    if (session_id) {
        chat_id = parts.store ? chat_service(parts).start_session_chat(*session_id)
                              : types::Result<std::string>(std::unexpected(types::CoreError::not_found()));
    }
    if (!chat_id) return "Failed to start new thread: " + chat_id.error().to_string();
    if (parts.hub) {
        // Sent only once the new chat exists. The frame's session id is the session key, not the
        // id looked up above.
        parts.hub->broadcast_event("session_reset",
                                   json(wire::answers::SessionResetFrameData{
                                       .session_id = json(key), .success = true, .new_chat_id = *chat_id}));
    }
    return "New conversation started.";
}

std::string clear(const SessionCommandParts& parts, const std::string& key) {
    auto session_id = find_session_id(parts, key);
    // Takes over only the lookup's error; the id itself is read from `session_id` once this is
    // known to hold. A missing store is reported as not found.
    types::Result<void> cleared = session_id ? types::Result<void>() : std::unexpected(session_id.error());
    if (cleared) {
        cleared = parts.store ? chat_service(parts).clear_session_chat(*session_id)
                              : types::Result<void>(std::unexpected(types::CoreError::not_found()));
    }
    if (!cleared) return "Failed to clear: " + cleared.error().to_string();
    return "Conversation cleared.";
}

// Builds the reply from whatever parts are present: a missing one leaves its figure at zero and
// does not fail the command.
std::string status(const SessionCommandParts& parts, const std::string& key) {
    std::size_t agent_count = 0;
    std::string names;
    if (parts.active_agents) {
        auto agents = parts.active_agents->agents.read();
        agent_count = agents->size();
        for (const auto& [id, agent] : *agents) {
            // The comma goes in only once there is text: agents named "A" and "B" show as "2 (A,
            // B)", and with none loaded the line reads "0 (none)".
            if (!names.empty()) names += ", ";
            names += agent.name;
        }
    }
    if (names.empty()) names = "none";

    // Stays 0 without sessions, for a key that has no session yet and when the messages cannot be
    // read.
    std::size_t messages = 0;
    auto sessions = parts.sessions;
    if (sessions) {
        if (auto session_id = sessions->session_id_for_key(key)) {
            if (auto rows = agent::get_session_messages(*sessions, *session_id)) messages = rows->size();
        }
    }
    // This build has no plugins: none are counted.
    const std::size_t plugins = 0;
    return "**Status**\n- Session: `" + key + "`\n- Messages in context: " + std::to_string(messages) +
           "\n- Active agents: " + std::to_string(agent_count) + " (" + names +
           ")\n- Plugins: " + std::to_string(plugins);
}

}  // namespace

std::string session_command_key(const std::string& session_id, const std::string& agent_id,
                                const std::string& channel) {
    if (agent_id.empty()) return session_id;
    // The colons around the agent id keep similar ids apart: with agent "a1", the session
    // "agent:a1:thread:9" is kept as it is, while "agent:a10:thread:9" does not match and gives
    // way to the key of "a1" for the channel.
    if (session_id.starts_with("agent:" + agent_id + ":thread:")) return session_id;
    return agent_session_key(agent_id, channel);
}

// Nothing is returned only for a text that is no command, which tells the caller to treat it as a
// message.
std::optional<std::string> handle_session_command(const SessionCommandParts& parts, std::string_view text,
                                                  const std::string& session_id, const std::string& agent_id,
                                                  const std::string& channel) {
    auto parsed = parse_session_command(text);
    if (!parsed) return std::nullopt;
    switch (parsed->command) {
        case Command::help:
            return std::string(kHelp);
        case Command::new_chat:
            return new_chat(parts, session_command_key(session_id, agent_id, channel));
        case Command::clear:
            return clear(parts, session_command_key(session_id, agent_id, channel));
        case Command::compact:
            // The reply below goes out whatever becomes of the task. The last argument marks the
            // request as typed by a user, which gives an empty summary its own error text.
            start_compact_session_task(parts.compact, session_command_key(session_id, agent_id, channel),
                                       CompactRequest::command);
            return "Compacting conversation...";
        // Neither call is given the session key: the models are read and switched through
        // `parts.models` alone.
        case Command::model:
            return parsed->argument.empty() ? session_models_text(parts.models)
                                            : switch_session_model(parts.models, parsed->argument);
        case Command::status:
            return status(parts, session_command_key(session_id, agent_id, channel));
    }
    // Every command has its case above; one added to the enum without a case would end here and be
    // sent on as an ordinary message.
    return std::nullopt;
}

}  // namespace orvo::server
