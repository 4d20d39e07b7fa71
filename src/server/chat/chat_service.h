#pragma once
// Chats and their messages as the chat routes and the socket frames read and
// change them: chat listing, creation, renaming and removal, the paged
// message window, sending, editing (with the cut of the later messages),
// search, tool outputs, the companion chat and its days, a session's fresh
// conversation and the restore of a work document's version.
//
//   ChatService chats = chat_service(state);
//   auto chat_id = chats.edit_user_message(id, "new text");
//   if (!chat_id) return core_error_response(chat_id.error());
//
// The service reads and writes the store it is given and, when it has one,
// asks the runner's session manager which chat holds a session's messages.
// Failures come back as the store reported them (Database with SQLite's
// text); a missing row is NotFound where an operation needs it, else an
// absent or empty result. Messages come as stored: showing them (Markdown,
// tool-call metadata) is the caller's part.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/chat_queries.h"
#include "types/error.h"

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

// The owner of the companion chats.
inline constexpr std::string_view kCompanionOwner = "companion-default";

// One page of chats, most recently updated first, with the number of all
// chats (0 when it cannot be counted).
struct ChatList {
    std::vector<db::Chat> chats;
    std::int64_t total = 0;
};

// One page of a chat's history, oldest first, and its user and assistant
// message count (the page's length when it cannot be counted).
struct MessageWindow {
    std::vector<db::ChatMessage> messages;
    std::int64_t total = 0;
};

// What a tool call gave back; empty and not an error when nothing is found.
struct ToolOutput {
    std::string output;
    bool is_error = false;
};

// The companion chat and the key of its session.
struct CompanionChat {
    db::Chat chat;
    std::string session_key;
};

// The companion chat with the newest page of its conversation.
struct CompanionWindow {
    CompanionChat companion;
    MessageWindow window;
};

// A day of the companion's conversation and how many messages it holds.
struct ChatDay {
    std::string day;  // YYYY-MM-DD
    std::int64_t message_count = 0;
};

// Why a work document's version could not be restored: the step that
// failed (reading the document, reading the version, storing the message)
// and its error (NotFound for a missing row).
struct RestoreFailure {
    enum class Step { document, version, message };
    Step step = Step::document;
    types::CoreError error = types::CoreError::not_found();
};

class ChatService {
public:
    // `store` must outlive the service; `sessions` may be empty (session
    // keys then name no chat).
    explicit ChatService(const db::Store& store, std::shared_ptr<agent::SessionManager> sessions = nullptr);

    // ---- chats ----

    types::Result<ChatList> list_chats(std::int64_t limit, std::int64_t offset) const;
    // A new chat (new UUID) with the title.
    types::Result<db::Chat> create_chat(std::string_view title) const;
    // NotFound when there is no such chat.
    types::Result<db::Chat> get_chat(std::string_view id) const;
    // The user's own title: later automatic titles leave it alone.
    types::Result<void> rename_chat(std::string_view id, std::string_view title) const;
    // One statement: the chat's messages, work documents and their versions
    // go with it through the foreign keys, so a failure leaves everything.
    types::Result<void> delete_chat(std::string_view id) const;

    // ---- messages ----

    // The chat a listing of `id` reads: the chat of the session so named,
    // else the id itself.
    std::string listing_chat_id(const std::string& id) const;
    // The page of the chat's history before the message `before` (the newest
    // page without it) within `max_chars` bytes of content, with the count.
    types::Result<MessageWindow> message_window(std::string_view chat_id, std::int64_t max_chars,
                                                std::optional<std::string_view> before) const;
    // The output of the tool call: from the chat's tool results that mention
    // it (every such message, in the order stored), else from the
    // "toolCalls" metadata of its last 100 messages.
    ToolOutput tool_output(const std::string& chat_id, const std::string& call_id) const;
    // Stores a message (new UUID) in an existing chat and moves the chat to
    // the top of the lists; a failure of the latter changes nothing.
    types::Result<db::ChatMessage> post_message(std::string_view chat_id, std::string_view role,
                                                std::string_view content) const;
    // Gives a user message new text (its metadata cleared) and deletes every
    // message stored after it in its chat, in one transaction: either both
    // are applied or neither. The message's chat id. NotFound for an unknown
    // id, Validation "can only edit user messages" for any other role.
    types::Result<std::string> edit_user_message(const std::string& message_id, std::string_view content) const;
    // The chat's messages whose content holds `query`, newest first; with
    // an empty `chat_id`, those of every chat.
    types::Result<std::vector<db::ChatMessage>> search_messages(const std::string& chat_id, const std::string& query,
                                                                std::int64_t limit, std::int64_t offset) const;

    // ---- the companion chat ----
    //
    // The standing conversation with the owner, kept in chats owned by
    // kCompanionOwner; the current one is the most recently updated. Its
    // conversation belongs to the session named by its session key, whose
    // messages may live in a newer chat (the message chat).

    // The most recently updated companion chat, if any.
    types::Result<std::optional<db::Chat>> current_companion() const;
    // A new companion chat: a new UUID, titled "Companion".
    types::Result<db::Chat> create_companion() const;
    // The current companion chat (made when there is none) with the newest
    // page of its message chat; a page that cannot be read is empty.
    types::Result<CompanionWindow> companion_window(std::int64_t max_chars) const;
    // A fresh companion conversation: the current companion's session moves
    // to a new chat when that session exists; otherwise a new companion chat
    // (its own id as key).
    types::Result<CompanionChat> start_companion_conversation() const;
    // The days of the companion's message chat, newest first; none without
    // a companion chat.
    types::Result<std::vector<ChatDay>> companion_days(std::int64_t limit, std::int64_t offset) const;
    // The companion's messages of one day, oldest first; none without a
    // companion chat.
    types::Result<std::vector<db::ChatMessage>> companion_day(const std::string& day) const;

    // ---- sessions ----

    // Moves the session's conversation to a new, empty chat titled "New
    // Chat" (owned by the session's user when its scope is "user") and
    // starts its counters again; gives the new chat's id. NotFound when the
    // session does not exist.
    types::Result<std::string> start_session_chat(const std::string& session_id) const;
    // Deletes every message of the session's current chat and starts its
    // counters again; the chat stays the session's chat. NotFound when the
    // session does not exist.
    types::Result<void> clear_session_chat(const std::string& session_id) const;

    // ---- work documents ----

    // Appends version <n>'s state as the document's newest version, then
    // posts an assistant message "Restored <file> to version <n>" in the
    // document's chat, its metadata {"artifacts": [version <n>]}.
    std::expected<db::ChatMessage, RestoreFailure> restore_document_version(const std::string& document_id,
                                                                            std::int64_t version) const;

private:
    // The chat that holds the messages of the session named `key`.
    std::optional<std::string> session_chat_for_key(const std::string& key) const;
    // The chat holding the companion's conversation: its session's chat, else
    // the companion chat itself.
    std::string companion_message_chat(const db::Chat& companion) const;
    // A new chat for the session (new UUID, the session's name as session
    // name, "New Chat") made its active chat and its conversation counters
    // reset. A companion conversation's chat is owned by kCompanionOwner and
    // its summary is cleared too; any other is owned by the session's user
    // when its scope is "user". The first failing step ends it; earlier
    // steps stay applied. NotFound when the session does not exist.
    types::Result<std::string> new_session_chat(const std::string& session_id, bool companion) const;

    const db::Store* store_;
    std::shared_ptr<agent::SessionManager> sessions_;
};

// The chat service over the store (which must be set) and the runner's
// session manager of any parts that hold both as `store` and `sessions`.
template <typename Parts>
ChatService chat_service(const Parts& parts) {
    return ChatService(*parts.store, parts.sessions);
}

// A session's fresh conversation, as the `agent` tool starts one; empty
// without a store.
std::function<types::Result<std::string>(const std::string& session_id)> session_chat_starter(
    std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions);

// Its session name when it has a non-empty one, else its id.
std::string companion_session_key(const db::Chat& chat);

// The id of the session stored under the key, through the session manager
// when there is one (none: the store's session rows), else the store;
// NotFound when there is none.
types::Result<std::string> find_session_id(agent::SessionManager* sessions, const db::Store* store,
                                           const std::string& session_key);
// The same over the `sessions` and `store` of any parts that hold both.
template <typename Parts>
types::Result<std::string> find_session_id(const Parts& parts, const std::string& session_key) {
    return find_session_id(parts.sessions.get(), parts.store.get(), session_key);
}

}  // namespace orvo::server
