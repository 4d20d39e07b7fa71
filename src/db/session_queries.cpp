/*
 * Reads and updates rows of `sessions`, and swaps a chat's messages in `chat_messages` for one
 * summary message. Whole-row reads turn each row into a Session through session_from_row, and
 * write_json gives that Session its JSON form. Updates renew updated_at, which is also what the
 * lists sort by. Messages are reached by chat id, which get_session_chat_id derives from the
 * session row. replace_chat_with_summary takes several steps: a transaction over the messages,
 * then a separate update of the session row.
 */
#include "db/session_queries.h"

#include "core/json_write.h"
#include "core/uuid.h"
#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

// The queries feeding this use `SELECT *` or `RETURNING *`, so columns are looked up by name and
// their order in the table does not matter. A new column is ignored until it is added here, in
// Session and in write_json.
DbResult<Session> session_from_row(const Row& row) {
    RowReader r(row);
    Session s;
    // id, created_at and updated_at go into plain members that cannot express NULL; the other
    // columns use the opt_ readers, which keep NULL apart from 0 and from the empty text.
    s.id = r.string("id");
    s.name = r.opt_string("name");
    s.scope = r.opt_string("scope");
    s.scope_id = r.opt_string("scope_id");
    s.summary = r.opt_string("summary");
    s.token_count = r.opt_i64("token_count");
    s.message_count = r.opt_i64("message_count");
    s.last_compacted_at = r.opt_i64("last_compacted_at");
    s.metadata = r.opt_string("metadata");
    s.created_at = r.i64("created_at");
    s.updated_at = r.i64("updated_at");
    s.compaction_count = r.opt_i64("compaction_count");
    s.memory_flush_at = r.opt_i64("memory_flush_at");
    s.memory_flush_compaction_count = r.opt_i64("memory_flush_compaction_count");
    s.send_policy = r.opt_string("send_policy");
    s.model_override = r.opt_string("model_override");
    s.provider_override = r.opt_string("provider_override");
    s.auth_profile_override = r.opt_string("auth_profile_override");
    s.auth_profile_override_source = r.opt_string("auth_profile_override_source");
    s.verbose_level = r.opt_string("verbose_level");
    s.custom_label = r.opt_string("custom_label");
    s.last_embedded_message_id = r.opt_i64("last_embedded_message_id");
    s.active_task = r.opt_string("active_task");
    s.last_summarized_count = r.opt_i64("last_summarized_count");
    s.work_tasks = r.opt_string("work_tasks");
    s.active_chat_id = r.opt_string("active_chat_id");
    // The readers above hand back bare values, so a failed column shows only here; without finish
    // a partly filled Session would pass as a good one.
    return r.finish(std::move(s));
}

void write_json(core::JsonWriter& w, const Session& s) {
    w.begin_object();
    w.key("id");
    w.value(s.id);
    member(w, "name", s.name);
    member(w, "scope", s.scope);
    member(w, "scopeId", s.scope_id);
    member(w, "summary", s.summary);
    member(w, "tokenCount", s.token_count);
    member(w, "messageCount", s.message_count);
    member(w, "lastCompactedAt", s.last_compacted_at);
    member(w, "metadata", s.metadata);
    w.key("createdAt");
    w.value(s.created_at);
    w.key("updatedAt");
    w.value(s.updated_at);
    member(w, "compactionCount", s.compaction_count);
    member(w, "memoryFlushAt", s.memory_flush_at);
    member(w, "memoryFlushCompactionCount", s.memory_flush_compaction_count);
    member(w, "sendPolicy", s.send_policy);
    member(w, "modelOverride", s.model_override);
    member(w, "providerOverride", s.provider_override);
    member(w, "authProfileOverride", s.auth_profile_override);
    member(w, "authProfileOverrideSource", s.auth_profile_override_source);
    member(w, "verboseLevel", s.verbose_level);
    member(w, "customLabel", s.custom_label);
    member(w, "lastEmbeddedMessageId", s.last_embedded_message_id);
    member(w, "activeTask", s.active_task);
    member(w, "lastSummarizedCount", s.last_summarized_count);
    member(w, "workTasks", s.work_tasks);
    member(w, "activeChatId", s.active_chat_id);
    w.end_object();
}

std::string to_json_text(const Session& session) {
    core::JsonWriter w;
    write_json(w, session);
    return w.take();
}

// A missing session is a success holding an empty optional, while an error means the read itself
// failed. Callers test both layers, as get_session_chat_id does.
Result<std::optional<Session>> get_session(const Store& store, std::string_view id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_opt("SELECT * FROM sessions WHERE id = ?1", {id}, session_from_row));
}

Result<std::optional<Session>> get_session_by_name(const Store& store, std::string_view name) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_opt("SELECT * FROM sessions WHERE name = ?1", {name}, session_from_row));
}

// With limit 20 and offset 40 this gives the 41st to 60th session; an offset past the end gives an
// empty vector. A session updated between two calls moves to the front and shifts the later pages.
Result<std::vector<Session>> list_sessions(const Store& store, std::int64_t limit, std::int64_t offset) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_all("SELECT * FROM sessions ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2",
                                   {limit, offset}, session_from_row));
}

Result<std::vector<Session>> list_sessions_by_key_prefix(const Store& store, std::string_view key_prefix,
                                                         std::int64_t limit, std::int64_t offset) {
    // For the prefix "a_", the escaped pattern keeps "ab1" out, LIKE lets both "a_1" and "A_1"
    // through, and the substr test drops "A_1". An empty prefix matches each session that has a
    // name; a NULL name never matches.
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The escaped LIKE finds the candidates; the exact comparison makes the
    // match case-sensitive.
    return lift((*conn)->query_all(
        "SELECT * FROM sessions WHERE name LIKE ?1 ESCAPE '\\' AND substr(name, 1, length(?2)) = ?2 "
        "ORDER BY updated_at DESC LIMIT ?3 OFFSET ?4",
        {like_escape(key_prefix) + "%", key_prefix, limit, offset}, session_from_row));
}

// The substr comparison is case-sensitive, unlike SQLite's default LIKE, so "MCP-1" is not listed.
// Its length 4 has to stay equal to the length of 'mcp-'.
Result<std::vector<Session>> list_mcp_sessions(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_all(
        "SELECT * FROM sessions WHERE scope = ?1 AND substr(name, 1, 4) = 'mcp-' ORDER BY updated_at DESC",
        {std::string_view("agent")}, session_from_row));
}

// The conflict branch must update something: with DO NOTHING, RETURNING would give no row and
// query_one would fail. If the key already belongs to id "a", a call with id "b" returns the row
// of "a", so callers go on with the returned id. Scope texts are bound as text even when empty,
// because NULLs never conflict with each other in a unique index.
Result<Session> create_session(const Store& store, std::string_view id, std::string_view name,
                               std::string_view scope, std::string_view scope_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_one(
        "INSERT INTO sessions (id, name, scope, scope_id, metadata, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), unixepoch()) "
        "ON CONFLICT(name, scope, scope_id) DO UPDATE SET updated_at = unixepoch() RETURNING *",
        {id, name, scope, scope_id, nullptr}, session_from_row));
}

// Touches the session row alone: the chat's messages, last_summarized_count, work_tasks and
// active_chat_id stay as they are.
Result<void> reset_session(const Store& store, std::string_view id) {
    return execute_on(store,
                       "UPDATE sessions SET message_count = 0, token_count = 0, summary = NULL, "
                       "last_compacted_at = NULL, compaction_count = 0, memory_flush_at = NULL, "
                       "memory_flush_compaction_count = NULL, active_task = NULL, updated_at = unixepoch() "
                       "WHERE id = ?1",
                       {id});
}

// last_summarized_count goes to 0 along with the messages it counted. replace_chat_with_summary
// ends with this call, once the summary is stored as a chat message.
Result<void> reset_session_conversation(const Store& store, std::string_view id) {
    return execute_on(store,
                       "UPDATE sessions SET message_count = 0, token_count = 0, summary = NULL, "
                       "last_compacted_at = NULL, last_summarized_count = 0, active_task = NULL, "
                       "work_tasks = NULL, updated_at = unixepoch() WHERE id = ?1",
                       {id});
}

// Leaves compaction_count and the chat's messages alone.
Result<void> update_session_summary(const Store& store, std::string_view id, std::string_view summary) {
    return execute_on(
        store, "UPDATE sessions SET summary = ?2, last_compacted_at = unixepoch(), updated_at = unixepoch() WHERE id = ?1",
        {id, summary});
}

// get_string fails on NULL, hence the COALESCE. A cleared task and one set to the empty text
// therefore look the same here, though Session tells them apart.
Result<std::string> get_session_active_task(const Store& store, std::string_view id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_one("SELECT COALESCE(active_task, '') FROM sessions WHERE id = ?1", {id},
                                   [](const Row& row) { return row.get_string(0); }));
}

Result<void> set_session_active_task(const Store& store, std::string_view id, std::string_view task) {
    return execute_on(store, "UPDATE sessions SET active_task = ?2, updated_at = unixepoch() WHERE id = ?1",
                       {id, task});
}

Result<void> clear_session_active_task(const Store& store, std::string_view id) {
    return execute_on(store, "UPDATE sessions SET active_task = NULL, updated_at = unixepoch() WHERE id = ?1", {id});
}

// The COALESCE mirrors the fallback in get_session_chat_id, and the two must agree. With
// active_chat_id NULL, name "A" and a count of 12, setting "A" keeps 12 and setting "B" gives 0.
// The CASE sees the old active_chat_id, since SQLite evaluates the right-hand sides before
// assigning.
Result<void> set_session_active_chat_id(const Store& store, std::string_view id, std::string_view chat_id) {
    // The count of digested messages belongs to the chat it was counted in:
    // another chat starts again at 0.
    return execute_on(store,
                      "UPDATE sessions SET last_summarized_count = CASE WHEN COALESCE(active_chat_id, name) IS ?2 "
                      "THEN last_summarized_count ELSE 0 END, active_chat_id = ?2, updated_at = unixepoch() "
                      "WHERE id = ?1",
                      {id, chat_id});
}

Result<void> update_memory_flush_tracking(const Store& store, std::string_view id, std::int64_t compaction_count) {
    return execute_on(store,
                       "UPDATE sessions SET memory_flush_at = unixepoch(), memory_flush_compaction_count = ?2, "
                       "updated_at = unixepoch() WHERE id = ?1",
                       {id, compaction_count});
}

// Stores exactly the id passed, even one lower than before; keeping the mark from moving back is
// up to the caller.
Result<void> update_last_embedded_message_id(const Store& store, std::string_view id, std::int64_t last_id) {
    return execute_on(store,
                       "UPDATE sessions SET last_embedded_message_id = ?2, updated_at = unixepoch() WHERE id = ?1",
                       {id, last_id});
}

std::optional<std::string> get_session_chat_id(const Store& store, std::string_view id) {
    auto session = get_session(store, id);
    if (!session || !*session) return std::nullopt;
    // An active_chat_id that is present but empty still wins over the name.
    if ((*session)->active_chat_id) return (*session)->active_chat_id;
    return (*session)->name;
}

// Id "42" with no chat to be found gives "chat-42". That default is only returned, not written to
// the row.
std::string session_chat_id_or_default(const Store& store, std::string_view id) {
    if (auto chat_id = get_session_chat_id(store, id)) return *chat_id;
    return "chat-" + std::string(id);
}

// Unlike get_session_chat_id, this passes a failed read on as an error. After
// replace_chat_with_summary it gives the empty text, since the summary then lives in the chat.
Result<std::string> get_session_summary(const Store& store, std::string_view id) {
    auto session = get_session(store, id);
    if (!session) return std::unexpected(session.error());
    if (!*session) return std::string();
    return (*session)->summary.value_or("");
}

namespace {
// Shared so that a count from count_chat_rows and the check against expected_count measure the
// same rows.
constexpr std::string_view count_chat_rows_sql = "SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1";
}  // namespace

Result<std::int64_t> count_chat_rows(const Store& store, std::string_view chat_id) {
    return query_one_on(store, count_chat_rows_sql, {chat_id}, [](const Row& row) { return row.get_i64(0); });
}

Result<void> replace_chat_with_summary(const Store& store, std::string_view session_id, std::string_view chat_id,
                                       std::string_view summary, std::optional<std::int64_t> expected_count) {
    const std::string message_id = core::new_uuid_v4();
    {
        // The block gives the connection back before reset_session_conversation takes one of its
        // own. Within it, tx is declared after conn and so destroyed first, which lets its
        // rollback still use the connection.
        auto conn = get_conn(store);
        if (!conn) return std::unexpected(conn.error());
        // The write lock is taken first: a transaction that read under a
        // shared lock and then wrote would fail at once with "database is
        // locked" whenever another connection wrote in between, without
        // waiting for the busy time-out. It rolls back when left uncommitted.
        auto tx = Transaction::begin_immediate(**conn);
        if (!tx) return std::unexpected(db_error(tx.error()));
        if (expected_count) {
            // Read under the write lock: no message can be stored between
            // this count and the delete, so none is deleted unread.
            auto count = (*conn)->query_one(count_chat_rows_sql, {chat_id},
                                            [](const Row& row) { return row.get_i64(0); });
            if (!count) return std::unexpected(db_error(count.error()));
            // If 40 messages were read and a 41st has arrived since, this returns with nothing
            // deleted, and leaving the block rolls the transaction back.
            if (*count != *expected_count) {
                return std::unexpected(types::CoreError::validation("conversation changed during compaction"));
            }
        }
        // Deleting has to come before the insert, or the new summary would go too. An empty chat
        // is no error and still receives its summary.
        if (auto r = (*conn)->execute("DELETE FROM chat_messages WHERE chat_id = ?1", {chat_id}); !r) {
            return std::unexpected(db_error(r.error()));
        }
        if (auto r = (*conn)->execute("INSERT INTO chat_messages (id, chat_id, role, content, created_at)\n"
                                      "             VALUES (?1, ?2, 'assistant', ?3, unixepoch())",
                                      {message_id, chat_id, summary});
            !r) {
            return std::unexpected(db_error(r.error()));
        }
        // From here the destructor of tx has nothing left to undo; commit itself rolls back if it
        // fails with the transaction still open.
        if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
    }
    // An error from this step comes after the messages were replaced, so repeating the whole call
    // with an expected_count of 40 would find 1 message and be refused.
    return reset_session_conversation(store, session_id);
}

}  // namespace orvo::db
