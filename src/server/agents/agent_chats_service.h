#pragma once
// An agent's conversations: the chats of all its sessions (every session
// key of the agent begins "agent:{id}:"), a new thread chat, and switching
// the chat its web session writes into.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/chat_queries.h"
#include "types/error.h"

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

struct AgentChatList {
    std::vector<db::ChatWithPreview> chats;  // most recently updated first
    std::string active_chat_id;              // empty when it cannot be found
};

struct NewAgentChat {
    db::Chat chat;
    std::string session_key;  // "agent:{id}:thread:{chat id}"
};

struct ActivatedAgentChat {
    std::vector<db::ChatMessage> messages;  // prepared for display, oldest first
    std::int64_t total = 0;
    std::string session_key;  // the web session's
};

class AgentChatsService {
public:
    // `sessions` may be empty (a build without the runner): the store's rows are used then.
    AgentChatsService(std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions)
        : store_(std::move(store)), sessions_(std::move(sessions)) {}

    // Never fails. An agent with no chats but messages under its web
    // session's chat gets that conversation adopted as "Chat 1".
    AgentChatList list(const std::string& agent_id) const;
    // A thread session and its empty chat "New Chat".
    types::Result<NewAgentChat> create(const std::string& agent_id) const;
    // NotFound without a web session, or when the chat is not one of this
    // agent's (its session is not under "agent:{id}:").
    types::Result<ActivatedAgentChat> activate(const std::string& agent_id, const std::string& chat_id) const;

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<agent::SessionManager> sessions_;
};

}  // namespace orvo::server
