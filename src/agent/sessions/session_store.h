#pragma once
// The storage the session manager needs: the session rows, the chats and
// their messages. `sqlite_session_store` is the implementation over the
// database queries; another store (a test double) may stand in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/chat_queries.h"
#include "db/compaction_queries.h"
#include "db/session_queries.h"
#include "db/task_queries.h"
#include "types/error.h"

namespace orvo::agent {

using Session = db::Session;          // one row of `sessions`
using ChatMessage = db::ChatMessage;  // one row of `chat_messages`

// A message to insert; the store stamps the day marker and the time.
struct NewChatMessage {
    std::string id;
    std::string chat_id;
    std::optional<std::string> session_name;  // for a chat row made on the way
    std::string role;
    std::string content;
    std::optional<std::string> metadata;
    std::optional<std::string> tool_calls;
    std::optional<std::string> tool_results;
    std::int64_t token_estimate = 0;
};

class SessionStore {
public:
    virtual ~SessionStore() = default;

    // Inserts the row (id, name, scope, scope_id, NULL metadata) or, when
    // (name, scope, scope_id) exists, stamps its updated_at; the stored row.
    virtual types::Result<Session> upsert_session(const std::string& id, const std::string& name,
                                                  const std::string& scope, const std::string& scope_id) = 0;
    virtual types::Result<void> set_active_chat_id(const std::string& session_id, const std::string& chat_id) = 0;
    // The session's objective (active_task), with updated_at; cleared to NULL.
    virtual types::Result<void> set_session_active_task(const std::string& session_id, const std::string& task) = 0;
    virtual types::Result<void> clear_session_active_task(const std::string& session_id) = 0;
    // The row's active_chat_id, else its name; none without a row.
    virtual types::Result<std::optional<std::string>> get_session_chat_id(const std::string& session_id) = 0;
    // The row's name (the session key); none without a row or a name.
    virtual types::Result<std::optional<std::string>> get_session_name(const std::string& session_id) = 0;
    // The id of the first session named `key`; none without one.
    virtual types::Result<std::optional<std::string>> get_session_id_by_name(const std::string& key) = 0;
    // Creates the chat row when missing (title = its id), then the message.
    virtual types::Result<ChatMessage> insert_session_message(const NewChatMessage& message) = 0;
    virtual types::Result<void> increment_message_count(const std::string& session_id) = 0;
    // The message stored and counted in its session, in one write where the
    // store can. A failed count leaves the message stored and is told
    // beside it.
    struct CountedMessage {
        ChatMessage message;
        std::optional<types::CoreError> count_error;
    };
    virtual types::Result<CountedMessage> insert_counted_session_message(const NewChatMessage& message,
                                                                         const std::string& session_id) {
        auto stored = insert_session_message(message);
        if (!stored) return std::unexpected(std::move(stored.error()));
        CountedMessage out{std::move(*stored), std::nullopt};
        if (auto counted = increment_message_count(session_id); !counted) out.count_error = std::move(counted.error());
        return out;
    }
    // Replaces a stored message's content (its metadata is cleared); a store
    // without it refuses.
    virtual types::Result<void> update_session_message(const std::string& message_id, const std::string& content) {
        (void)message_id, (void)content;
        return std::unexpected(types::CoreError::internal("this store cannot change a message"));
    }
    // Marks the chat's newest answer as stopped by the user, when it is the
    // chat's newest user or assistant message; whether one was marked. A
    // store without it marks nothing.
    virtual types::Result<bool> mark_last_answer_stopped(const std::string& chat_id) {
        (void)chat_id;
        return false;
    }
    // The session's work tasks: its tracking list "session:" + id, in list
    // order; a store without them has none.
    virtual types::Result<std::vector<db::PendingTask>> list_session_work_tasks(const std::string& session_id) {
        (void)session_id;
        return std::vector<db::PendingTask>{};
    }
    // Oldest first; equal times in insertion order.
    virtual types::Result<std::vector<ChatMessage>> get_chat_messages(const std::string& chat_id) = 0;
    // The active task, empty when unset; an error when the row is missing.
    virtual types::Result<std::string> get_session_active_task(const std::string& session_id) = 0;

    // Compaction state (see db/compaction_queries.h). A store without it
    // reports no session row and records nothing: no window compaction is
    // remembered and no checkpoint stored.
    virtual types::Result<std::optional<db::CompactionState>> get_compaction_state(const std::string& session_id) {
        (void)session_id;
        return std::optional<db::CompactionState>{};
    }
    virtual types::Result<bool> record_window_compaction(const std::string& session_id, std::int64_t old_mark,
                                                         std::int64_t new_mark, const std::string& summary) {
        (void)session_id, (void)old_mark, (void)new_mark, (void)summary;
        return false;
    }
    virtual types::Result<bool> store_checkpoint_if_current(const std::string& session_id, const std::string& chat_id,
                                                            std::int64_t mark, const std::string& checkpoint) {
        (void)session_id, (void)chat_id, (void)mark, (void)checkpoint;
        return false;
    }
};

std::shared_ptr<SessionStore> sqlite_session_store(std::shared_ptr<db::Store> store);

}  // namespace orvo::agent
