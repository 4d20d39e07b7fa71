#pragma once
// Sessions: one row per conversation context, found by id or by its session
// key (`name`). The messages of a session are chat messages stored under
// the session's chat id (`get_session_chat_id`).
//
// Every operation takes one pooled connection and runs one statement; the
// updates succeed (and change nothing) when no row has the id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::core {
class JsonWriter;
}

namespace orvo::db {

// One row of `sessions`, read by column name.
struct Session {
    std::string id;
    std::optional<std::string> name;  // the session key
    std::optional<std::string> scope;
    std::optional<std::string> scope_id;
    std::optional<std::string> summary;
    std::optional<std::int64_t> token_count;
    std::optional<std::int64_t> message_count;
    std::optional<std::int64_t> last_compacted_at;
    std::optional<std::string> metadata;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> compaction_count;
    std::optional<std::int64_t> memory_flush_at;
    std::optional<std::int64_t> memory_flush_compaction_count;
    std::optional<std::string> send_policy;
    std::optional<std::string> model_override;
    std::optional<std::string> provider_override;
    std::optional<std::string> auth_profile_override;
    std::optional<std::string> auth_profile_override_source;
    std::optional<std::string> verbose_level;
    std::optional<std::string> custom_label;
    std::optional<std::int64_t> last_embedded_message_id;
    std::optional<std::string> active_task;  // the current objective
    std::optional<std::int64_t> last_summarized_count;
    std::optional<std::string> work_tasks;
    std::optional<std::string> active_chat_id;

    bool operator==(const Session&) const = default;
};

// Reads every one of the 26 columns by name; a missing column or a value of
// the wrong storage class fails the row.
DbResult<Session> session_from_row(const Row& row);

// All 26 members, camelCase, absent values as null.
void write_json(core::JsonWriter& w, const Session& session);
std::string to_json_text(const Session& session);

types::Result<std::optional<Session>> get_session(const Store& store, std::string_view id);
types::Result<std::optional<Session>> get_session_by_name(const Store& store, std::string_view name);
// Most recently updated first.
types::Result<std::vector<Session>> list_sessions(const Store& store, std::int64_t limit, std::int64_t offset);
// The sessions whose key begins with `key_prefix` (exactly: '%' and '_'
// are plain characters, letter case counts), most recently updated first.
types::Result<std::vector<Session>> list_sessions_by_key_prefix(const Store& store, std::string_view key_prefix,
                                                                std::int64_t limit, std::int64_t offset);
// The sessions of scope "agent" whose name begins with "mcp-", most
// recently updated first.
types::Result<std::vector<Session>> list_mcp_sessions(const Store& store);
// Get-or-create by (name, scope, scope_id): an existing row only has its
// `updated_at` renewed and is returned with its own id.
types::Result<Session> create_session(const Store& store, std::string_view id, std::string_view name,
                                      std::string_view scope, std::string_view scope_id);
// Clears the conversation bookkeeping, the compaction count and the memory
// flush tracking.
types::Result<void> reset_session(const Store& store, std::string_view id);
// Clears the conversation bookkeeping, the summarised count and the work
// tasks; the compaction count and flush tracking stay.
types::Result<void> reset_session_conversation(const Store& store, std::string_view id);
types::Result<void> update_session_summary(const Store& store, std::string_view id, std::string_view summary);
// The empty text when unset; "Query returned no rows" when no session has the id.
types::Result<std::string> get_session_active_task(const Store& store, std::string_view id);
types::Result<void> set_session_active_task(const Store& store, std::string_view id, std::string_view task);
types::Result<void> clear_session_active_task(const Store& store, std::string_view id);
// Another chat than the current one also puts last_summarized_count back to 0.
types::Result<void> set_session_active_chat_id(const Store& store, std::string_view id, std::string_view chat_id);
types::Result<void> update_memory_flush_tracking(const Store& store, std::string_view id,
                                                 std::int64_t compaction_count);
types::Result<void> update_last_embedded_message_id(const Store& store, std::string_view id, std::int64_t last_id);

// The chat the session's messages live in: its `active_chat_id`, else its
// `name`. Absent when the session is missing, has neither, or cannot be read.
std::optional<std::string> get_session_chat_id(const Store& store, std::string_view id);
// `get_session_chat_id`, else "chat-" followed by the id.
std::string session_chat_id_or_default(const Store& store, std::string_view id);

// The session's summary; the empty text when there is no row or no summary.
types::Result<std::string> get_session_summary(const Store& store, std::string_view id);
// Every message of the chat, whatever its role.
types::Result<std::int64_t> count_chat_rows(const Store& store, std::string_view chat_id);
// Replaces every message of the chat by one assistant message holding the
// summary, in one transaction (a failure leaves the chat as it was), then
// clears the session's conversation bookkeeping as
// `reset_session_conversation` does; a failure of that last step leaves the
// rewritten chat in place. With `expected_count`, a chat that no longer holds
// that many messages (one was stored or removed since they were read) is
// left alone: Validation "conversation changed during compaction".
types::Result<void> replace_chat_with_summary(const Store& store, std::string_view session_id,
                                              std::string_view chat_id, std::string_view summary,
                                              std::optional<std::int64_t> expected_count = std::nullopt);

}  // namespace orvo::db
