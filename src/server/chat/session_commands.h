#pragma once
// The chat box's own commands, answered by the server without storing the
// text or calling a model: "/help", "/new", "/clear", "/compact", "/model"
// (the models on offer; with a name, the switch to that model) and
// "/status". Anything else is no command and goes on as an ordinary message.
//
//   if (auto reply = handle_session_command(parts, prompt, session_id, agent_id, channel)) ...
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/chat/session_compact.h"
#include "server/chat/session_models.h"

namespace orvo::agent {
struct ActiveAgents;
}

namespace orvo::server {

// What the commands read and write: the sessions and their chats, the hub
// "/new" announces on, the loaded agents "/status" counts, the model parts
// of "/model" and the compaction "/compact" starts.
struct SessionCommandParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ActiveAgents> active_agents;
    SessionModelParts models;
    CompactParts compact;
};

// The session a command acts on: a thread of the frame's own agent
// ("agent:{id}:thread:...") is that thread's session; otherwise the agent's
// session for the channel, or the frame's session id without an agent.
std::string session_command_key(const std::string& session_id, const std::string& agent_id, const std::string& channel);

// The reply (Markdown) when `text` is a session command, else nothing.
// "/new" also broadcasts "session_reset" with the new chat's id; "/compact"
// starts the compaction task and returns before it has done anything.
std::optional<std::string> handle_session_command(const SessionCommandParts& parts, std::string_view text,
                                                  const std::string& session_id, const std::string& agent_id,
                                                  const std::string& channel);

}  // namespace orvo::server
