#pragma once
// Chats and their messages: the records, their row readers and JSON forms,
// the single-row operations, the history pages and listings, and the
// full-text search over user and assistant messages.
//
// Every operation takes one pooled connection for its own duration and runs
// its statements in autocommit mode; failures come back as the `Database`
// error with SQLite's text (or a row reader's text). A missing row is an
// absent result where the result is optional, never `NotFound`.
//
// Messages of the same second keep their insertion order (rowid) in every
// ordering here: history, pages, cursors, previews and the interrupted-chat
// check.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::core {
class JsonWriter;
}

namespace orvo::db {

// One row of `chats`.
struct Chat {
    std::string id;
    std::string title;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;  // Unix seconds
    std::optional<std::string> user_id;
    std::optional<std::string> session_name;
    // The user renamed the chat; automatic titles leave it alone. Never sent
    // to clients.
    bool title_custom = false;

    bool operator==(const Chat&) const = default;
};

// One row of `chat_messages`.
struct ChatMessage {
    std::string id;
    std::string chat_id;
    std::string role;  // "user", "assistant", "system" or "tool"
    std::string content;
    std::optional<std::string> metadata;  // a JSON object, as stored
    std::int64_t created_at = 0;          // Unix seconds
    std::optional<std::string> day_marker;  // local date, YYYY-MM-DD
    std::optional<std::string> tool_calls;    // JSON text, as stored
    std::optional<std::string> tool_results;  // JSON text, as stored
    std::optional<std::int64_t> token_estimate;
    // Not a column: the chat handlers fill in the rendered Markdown.
    std::optional<std::string> html;

    bool operator==(const ChatMessage&) const = default;
};

// One hit of the message search.
struct ChatSearchHit {
    std::string id;
    std::string chat_id;
    std::string chat_title;  // empty when the chat row is missing
    std::string role;
    std::int64_t created_at = 0;
    std::string snippet;  // matches marked «…», cuts marked …

    bool operator==(const ChatSearchHit&) const = default;
};

// A chat of a listing with its message count and preview line.
struct ChatWithPreview {
    Chat chat;
    std::int64_t msg_count = 0;
    std::string last_content;

    bool operator==(const ChatWithPreview&) const = default;
};

// A chat whose run was waiting for the agent's answer when the process ended.
struct InterruptedChat {
    std::string id;
    std::string session_name;  // empty when the chat has none

    bool operator==(const InterruptedChat&) const = default;
};

// ---- row readers (by column name; reusable by any statement whose result
// carries the table's columns) ----

DbResult<Chat> chat_from_row(const Row& row);
DbResult<ChatMessage> chat_message_from_row(const Row& row);

// The first row of a statement, absent when there is none.
DbResult<std::optional<Chat>> query_chat_row(Connection& conn, std::string_view sql,
                                             std::initializer_list<Param> params);
DbResult<std::optional<ChatMessage>> query_chat_message_row(Connection& conn, std::string_view sql,
                                                            std::initializer_list<Param> params);

// Every remaining row of a bound statement, in row order; the first row that
// cannot be read fails the whole list.
DbResult<std::vector<ChatMessage>> collect_chat_messages(Statement& stmt);
DbResult<std::vector<ChatMessage>> collect_chat_messages(Connection& conn, std::string_view sql,
                                                         std::initializer_list<Param> params);

// ---- JSON forms sent to clients: camelCase members in field order, absent
// values as null; `metadata`, `toolCalls` and `toolResults` are strings
// holding the stored text ----

void write_json(core::JsonWriter& w, const Chat& chat);
void write_json(core::JsonWriter& w, const ChatMessage& message);
std::string to_json_text(const Chat& chat);
std::string to_json_text(const ChatMessage& message);

// ---- chats ----

types::Result<Chat> create_chat(const Store& store, std::string_view id, std::string_view session_name,
                                std::string_view title, std::optional<std::string_view> user_id);
// The same without an owner, unless a chat with that id exists already
// (then nothing changes); true when the row was inserted.
types::Result<bool> create_chat_if_absent(const Store& store, std::string_view id, std::string_view session_name,
                                          std::string_view title);
types::Result<Chat> create_chat_with_title(const Store& store, std::string_view id, std::string_view title);
// A chat titled "Companion" owned by `user_id` (a user may own several).
types::Result<Chat> create_companion_chat(const Store& store, std::string_view id, std::string_view user_id);
types::Result<std::optional<Chat>> get_chat(const Store& store, std::string_view id);
// The user's most recently updated chat.
types::Result<std::optional<Chat>> get_latest_chat_for_user(const Store& store, std::string_view user_id);
types::Result<void> rename_chat(const Store& store, std::string_view id, std::string_view title, bool title_custom);
// Its messages go with it.
types::Result<void> delete_chat(const Store& store, std::string_view id);

// ---- messages ----

// The chat must exist.
types::Result<ChatMessage> create_chat_message(const Store& store, std::string_view id, std::string_view chat_id,
                                               std::string_view role, std::string_view content,
                                               std::optional<std::string_view> metadata);
// A session whose message count goes up with the message, in the same
// commit; a failed count leaves the message stored and is told here.
struct SessionMessageCount {
    std::string session_id;
    std::optional<types::CoreError> error;
};

// Creates the chat first when it does not exist (titled with its id, under
// `session_name`); an existing chat is left exactly as it is. The message
// gets today's local date as its day marker.
types::Result<ChatMessage> append_chat_message(const Store& store, std::string_view id, std::string_view chat_id,
                                               std::string_view role, std::string_view content,
                                               std::optional<std::string_view> tool_calls,
                                               std::optional<std::string_view> tool_results,
                                               std::optional<std::int64_t> token_estimate,
                                               std::optional<std::string_view> metadata,
                                               std::optional<std::string_view> session_name,
                                               SessionMessageCount* count = nullptr);
// Every message of the chat, oldest first.
types::Result<std::vector<ChatMessage>> get_chat_messages(const Store& store, std::string_view chat_id);
// User and assistant messages only.
types::Result<std::int64_t> count_chat_messages(const Store& store, std::string_view chat_id);
types::Result<std::optional<std::string>> get_last_assistant_message_id(const Store& store, std::string_view chat_id);
// Replaces content and metadata (an absent metadata clears it).
types::Result<void> update_chat_message(const Store& store, std::string_view id, std::string_view content,
                                        std::optional<std::string_view> metadata);
// Deletes the messages of `chat_id` stored after `message_id`; the message
// itself stays. An id that is not a message of this chat deletes nothing.
types::Result<void> delete_chat_messages_after(const Store& store, std::string_view chat_id,
                                               std::string_view message_id);
types::Result<void> delete_chat_messages(const Store& store, std::string_view chat_id);
// Sets metadata.artifacts of the chat's newest assistant message to the
// array of `artifacts`, keeping its other members. A chat without an
// assistant message is left alone.
types::Result<void> set_last_assistant_artifacts(const Store& store, std::string_view chat_id,
                                                 std::span<const nlohmann::json> artifacts);
// Marks the chat's newest answer as stopped by the user (metadata.stopped
// true, its other members kept), when the newest user or assistant message
// of the chat is that answer: a stop before anything was answered marks
// nothing, never the answer of an earlier turn. Whether a row was marked.
types::Result<bool> mark_last_answer_stopped(const Store& store, std::string_view chat_id);

// ---- pages, listings and search ----

// Rows per history page.
inline constexpr std::int64_t k_chat_page_rows = 250;

// One page of the chat's history, oldest first: the newest rows (before the
// message `before`, when given) up to the first row, from the second on,
// that brings their content to `max_chars` bytes or more. "Query returned no
// rows" when `before` names no message.
types::Result<std::vector<ChatMessage>> get_chat_messages_page(const Store& store, std::string_view chat_id,
                                                               std::int64_t max_chars,
                                                               std::optional<std::string_view> before);
// The newest `limit` user and assistant messages, oldest first.
types::Result<std::vector<ChatMessage>> get_recent_chat_messages(const Store& store, std::string_view chat_id,
                                                                 std::int64_t limit);
// The chats whose session name begins with `prefix` (exactly, letter case
// included), most recently updated first, with their message counts and the
// newest visible non-tool content.
types::Result<std::vector<ChatWithPreview>> list_chats_by_session_prefix(const Store& store,
                                                                         std::string_view prefix);
// At most 20 chats whose newest message is a user or tool message written at
// or after `since` (Unix seconds), most recently updated first.
types::Result<std::vector<InterruptedChat>> list_interrupted_chats(const Store& store, std::int64_t since);

// Every white-space separated word of `query` as a quoted FTS5 phrase, the
// phrases joined by one space (all required); empty for a blank query.
std::string chat_search_expression(std::string_view query);
// Full-text search over user and assistant messages, best match first. A
// blank query gives an empty list without touching the database. With
// `session_key_prefix`, only chats whose session key begins with it
// (exactly, letter case counting) are searched.
types::Result<std::vector<ChatSearchHit>> search_chat_messages(
    const Store& store, std::string_view query, std::int64_t limit,
    std::optional<std::string_view> session_key_prefix = std::nullopt);

}  // namespace orvo::db
