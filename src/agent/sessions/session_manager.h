#pragma once
// Sessions by key, and the chat that holds each session's messages.
//
//   auto session = manager->get_or_create("agent:a1:web", user_id);
//   manager->append_message(session->id, "user", "hello", {}, {}, {});
//   auto rows = get_session_messages(*manager, session->id);
//
// The messages live in `chat_messages` under a chat id: the session's
// `active_chat_id`, else its name, else "chat-" + the session id. Two caches
// (session id -> chat id, session id -> key) spare a query per message.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"
#include "core/bounded_map.h"
#include "types/error.h"

namespace orvo::agent {

class SessionManager {
public:
    explicit SessionManager(std::shared_ptr<SessionStore> store);

    // The session row named by the key (scope "user" with the user id, or
    // "agent" with the empty scope id), created when absent. The row is the
    // one stored before this call's correction of its active chat.
    types::Result<Session> get_or_create(const std::string& session_key, const std::string& user_id);

    // Stores one message under the session's chat and counts it. An empty
    // message (no content, no tool calls, no tool results) is refused with
    // Validation "empty message".
    types::Result<ChatMessage> append_message(const std::string& session_id, const std::string& role,
                                              const std::string& content,
                                              const std::optional<std::string>& tool_calls,
                                              const std::optional<std::string>& tool_results,
                                              const std::optional<std::string>& metadata);

    // Replaces the content of a message this manager stored (an assistant
    // turn brought up to date); an empty content is refused like above.
    types::Result<void> update_message(const std::string& message_id, const std::string& content);

    // The session's newest answer marked as stopped by the user (see
    // SessionStore::mark_last_answer_stopped); whether one was marked.
    types::Result<bool> mark_answer_stopped(const std::string& session_id);

    // Never fails: "chat-" + the session id when the row cannot be read.
    std::string resolve_chat_id(const std::string& session_id);
    // Like resolve_chat_id, but a failed read of the row is returned.
    types::Result<std::string> lookup_chat_id(const std::string& session_id);

    // The session's key through the key cache: a miss reads the row once
    // (no lock held meanwhile) and caches its name, or the empty key when
    // the row or its name is missing; a failed read is returned, uncached.
    types::Result<std::string> session_key_for_id(const std::string& session_id);

    // The id of a session with that key, or NotFound.
    types::Result<std::string> session_id_for_key(const std::string& session_key);
    // Records `chat_id` as the session's chat once its row names it.
    void remember_chat_id(const std::string& session_id, const std::string& chat_id);

    const std::shared_ptr<SessionStore>& store() const { return store_; }

private:
    std::shared_ptr<SessionStore> store_;
    // Caches of the rows (a miss reads the row again), bounded so that they
    // do not grow with every session the process ever saw. They serve the
    // sessions running now and lately, far fewer than this; every one more
    // is kept in memory for good once the program has seen that many
    // sessions, and session_id_for_key walks all of them.
    static constexpr std::size_t kCachedSessions = 512;
    mutable std::shared_mutex chat_mu_;
    core::BoundedMap<std::string, std::string> chat_ids_{kCachedSessions};
    mutable std::shared_mutex name_mu_;
    core::BoundedMap<std::string, std::string> names_{kCachedSessions};
};

// The chat id a thread key names (the text after its first ":thread:"), or
// the whole key for any other key.
std::string thread_chat_id(std::string_view session_key);

// Non-overlapping occurrences of "subagent:" in the key.
std::size_t subagent_depth(std::string_view session_key);

// The session's stored conversation, oldest first, without tool-result rows
// none of whose results answers a tool call present in the chat.
types::Result<std::vector<ChatMessage>> get_session_messages(SessionManager& manager, const std::string& session_id);

}  // namespace orvo::agent
