/*
 * Runs the SQL behind chats and their messages, and shapes the results: rows become records, and
 * records become client JSON. An operation borrows a connection from the store, binds its
 * arguments as numbered parameters and, where it returns whole records, passes the rows to shared
 * readers that find columns by name, so `SELECT *` and `RETURNING *` can both feed them. Statement
 * errors become a CoreError through lift or db_error on the way out. History pages depend on
 * sorting and cutting by the same pair, created_at and then rowid. Search first rewrites the
 * user's words into an FTS5 expression and then matches it.
 */
#include "db/chat_queries.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/query_support.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

// ---- row readers ----

DbResult<Chat> chat_from_row(const Row& row) {
    // The getters return plain values, so a column that cannot be read shows up only in the result
    // of finish; the record must not be used before that call.
    RowReader r(row);
    Chat c;
    c.id = r.string("id");
    c.title = r.string("title");
    c.created_at = r.i64("created_at");
    c.updated_at = r.i64("updated_at");
    c.user_id = r.opt_string("user_id");
    c.session_name = r.opt_string("session_name");
    c.title_custom = r.boolean("title_custom");
    return r.finish(std::move(c));
}

// Leaves html unset, since no column holds it. Extra columns in the result do no harm because the
// lookup is by name, which get_recent_chat_messages relies on for its added _rn.
DbResult<ChatMessage> chat_message_from_row(const Row& row) {
    RowReader r(row);
    ChatMessage m;
    m.id = r.string("id");
    m.chat_id = r.string("chat_id");
    m.role = r.string("role");
    m.content = r.string("content");
    m.metadata = r.opt_string("metadata");
    m.created_at = r.i64("created_at");
    m.day_marker = r.opt_string("day_marker");
    m.tool_calls = r.opt_string("tool_calls");
    m.tool_results = r.opt_string("tool_results");
    m.token_estimate = r.opt_i64("token_estimate");
    return r.finish(std::move(m));
}

DbResult<std::optional<Chat>> query_chat_row(Connection& conn, std::string_view sql,
                                             std::initializer_list<Param> params) {
    return conn.query_opt(sql, params, chat_from_row);
}

DbResult<std::optional<ChatMessage>> query_chat_message_row(Connection& conn, std::string_view sql,
                                                            std::initializer_list<Param> params) {
    return conn.query_opt(sql, params, chat_message_from_row);
}

DbResult<std::vector<ChatMessage>> collect_chat_messages(Statement& stmt) {
    std::vector<ChatMessage> out;
    while (true) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto m = chat_message_from_row(stmt.row());
        if (!m) {
            // The statement belongs to the caller and still stands in the middle of its rows here;
            // the reset ends that run before the error is returned.
            stmt.reset();
            return std::unexpected(std::move(m.error()));
        }
        out.push_back(std::move(*m));
    }
    return out;
}

DbResult<std::vector<ChatMessage>> collect_chat_messages(Connection& conn, std::string_view sql,
                                                         std::initializer_list<Param> params) {
    return conn.query_all(sql, params, chat_message_from_row);
}

// ---- JSON ----

namespace {

// Writes null instead of skipping the member, because the key has already been written by the time
// this is called and needs a value after it.
void opt_value(core::JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.value(*v);
    else w.null_value();
}

void opt_value(core::JsonWriter& w, const std::optional<std::int64_t>& v) {
    if (v) w.value(*v);
    else w.null_value();
}

}  // namespace

void write_json(core::JsonWriter& w, const Chat& c) {
    w.begin_object();
    w.key("id");
    w.value(c.id);
    w.key("title");
    w.value(c.title);
    w.key("createdAt");
    w.value(c.created_at);
    w.key("updatedAt");
    w.value(c.updated_at);
    w.key("userId");
    opt_value(w, c.user_id);
    w.key("sessionName");
    opt_value(w, c.session_name);
    w.end_object();
}

void write_json(core::JsonWriter& w, const ChatMessage& m) {
    w.begin_object();
    w.key("id");
    w.value(m.id);
    w.key("chatId");
    w.value(m.chat_id);
    w.key("role");
    w.value(m.role);
    w.key("content");
    w.value(m.content);
    w.key("metadata");
    opt_value(w, m.metadata);
    w.key("createdAt");
    w.value(m.created_at);
    w.key("dayMarker");
    opt_value(w, m.day_marker);
    // The stored JSON goes out as a string value, not as nested JSON: a stored [1] is sent as
    // "[1]", and a client has to parse it a second time.
    w.key("toolCalls");
    opt_value(w, m.tool_calls);
    w.key("toolResults");
    opt_value(w, m.tool_results);
    w.key("tokenEstimate");
    opt_value(w, m.token_estimate);
    w.key("html");
    opt_value(w, m.html);
    w.end_object();
}

std::string to_json_text(const Chat& chat) {
    core::JsonWriter w;
    write_json(w, chat);
    return w.take();
}

std::string to_json_text(const ChatMessage& message) {
    core::JsonWriter w;
    write_json(w, message);
    return w.take();
}

// ---- chats ----

Result<Chat> create_chat(const Store& store, std::string_view id, std::string_view session_name,
                         std::string_view title, std::optional<std::string_view> user_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // RETURNING * hands back the row as stored, so the caller sees the database's timestamps and
    // the defaults of columns not listed here, such as title_custom. It is a plain INSERT: an id
    // already in use comes back as an error, unlike in create_chat_if_absent.
    return lift((*conn)->query_one(
        "INSERT INTO chats (id, session_name, title, user_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, unixepoch(), unixepoch()) RETURNING *",
        {id, session_name, title, user_id}, chat_from_row));
}

Result<bool> create_chat_if_absent(const Store& store, std::string_view id, std::string_view session_name,
                                   std::string_view title) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    auto n = (*conn)->execute(
        "INSERT OR IGNORE INTO chats (id, session_name, title, user_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, NULL, unixepoch(), unixepoch())",
        {id, session_name, title});
    if (!n) return std::unexpected(db_error(n.error()));
    // An ignored insert changes no row, so a count of 0 means the chat was already there and is
    // reported as false, not as an error.
    return *n > 0;
}

Result<Chat> create_chat_with_title(const Store& store, std::string_view id, std::string_view title) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_one(
        "INSERT INTO chats (id, title, created_at, updated_at) VALUES (?1, ?2, unixepoch(), unixepoch()) "
        "RETURNING *",
        {id, title}, chat_from_row));
}

Result<Chat> create_companion_chat(const Store& store, std::string_view id, std::string_view user_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_one(
        "INSERT INTO chats (id, user_id, title, created_at, updated_at) "
        "VALUES (?1, ?2, 'Companion', unixepoch(), unixepoch()) RETURNING *",
        {id, user_id}, chat_from_row));
}

Result<std::optional<Chat>> get_chat(const Store& store, std::string_view id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift(query_chat_row(**conn, "SELECT * FROM chats WHERE id = ?1", {id}));
}

Result<std::optional<Chat>> get_latest_chat_for_user(const Store& store, std::string_view user_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift(query_chat_row(**conn, "SELECT * FROM chats WHERE user_id = ?1 ORDER BY updated_at DESC LIMIT 1",
                               {user_id}));
}

Result<void> rename_chat(const Store& store, std::string_view id, std::string_view title, bool title_custom) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Setting updated_at moves the renamed chat to the front of the listings sorted by it.
    // title_custom is overwritten on each call, so passing false clears an earlier mark. An
    // unknown id changes no row and still counts as success.
    auto r = (*conn)->execute(
        "UPDATE chats SET title = ?2, title_custom = ?3, updated_at = unixepoch() WHERE id = ?1",
        {id, title, title_custom});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<void> delete_chat(const Store& store, std::string_view id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Only the chats row is named here; that its messages go too rests on the database schema, not
    // on a second statement. Deleting an unknown id succeeds.
    auto r = (*conn)->execute("DELETE FROM chats WHERE id = ?1", {id});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

// ---- messages ----

Result<ChatMessage> create_chat_message(const Store& store, std::string_view id, std::string_view chat_id,
                                        std::string_view role, std::string_view content,
                                        std::optional<std::string_view> metadata) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_one(
        "INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, unixepoch()) RETURNING *",
        {id, chat_id, role, content, metadata}, chat_message_from_row));
}

Result<ChatMessage> append_chat_message(const Store& store, std::string_view id, std::string_view chat_id,
                                        std::string_view role, std::string_view content,
                                        std::optional<std::string_view> tool_calls,
                                        std::optional<std::string_view> tool_results,
                                        std::optional<std::int64_t> token_estimate,
                                        std::optional<std::string_view> metadata,
                                        std::optional<std::string_view> session_name, SessionMessageCount* count) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // One commit for the rows; a chat made on the way stays when the message
    // itself is refused.
    auto tx = Transaction::begin_immediate(**conn);
    // The transaction is begun as immediate, which takes SQLite's write lock at the start; a lock
    // that cannot be had is therefore reported here, before anything has been written.
    if (!tx) return std::unexpected(db_error(tx.error()));
    // The lambda lets a failed step leave early with its error while control still reaches the
    // commit below. A plain return from the function would skip that commit and lose the new chat
    // row.
    auto message = [&]() -> Result<ChatMessage> {
        // ?1 is used for both id and title, so a chat made for "c7" is also titled "c7". When the
        // chat exists the insert is ignored, and its title, session name and updated_at stay as
        // they were.
        auto chat = (*conn)->execute(
            "INSERT OR IGNORE INTO chats (id, title, session_name, created_at, updated_at) "
            "VALUES (?1, ?1, ?2, unixepoch(), unixepoch())",
            {chat_id, session_name});
        if (!chat) return std::unexpected(db_error(chat.error()));
        return lift((*conn)->query_one(
            "INSERT INTO chat_messages (id, chat_id, role, content, metadata, tool_calls, tool_results, "
            "token_estimate, day_marker, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, date('now', 'localtime'), unixepoch()) RETURNING *",
            {id, chat_id, role, content, metadata, tool_calls, tool_results, token_estimate}, chat_message_from_row));
    }();
    // The count goes up only for a message that was stored. COALESCE starts a NULL count at 0, so
    // the first message makes it 1. A session id without a row updates nothing and sets no error.
    if (message && count) {
        auto counted = (*conn)->execute(
            "UPDATE sessions SET message_count = COALESCE(message_count, 0) + 1, updated_at = unixepoch() WHERE id = ?1",
            {count->session_id});
        // The failure is handed over beside the message instead of replacing it, so the caller
        // must look at count->error even when the call succeeds.
        if (!counted) count->error = db_error(counted.error());
    }
    // The commit runs after a refused message too, to keep the chat row. If both fail, the
    // message's own error is the one returned; a commit error is returned only when the message
    // had gone in, because then it was not stored after all.
    if (auto done = tx->commit(); !done && message) return std::unexpected(db_error(done.error()));
    return message;
}

Result<std::vector<ChatMessage>> get_chat_messages(const Store& store, std::string_view chat_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift(collect_chat_messages(
        **conn, "SELECT * FROM chat_messages WHERE chat_id = ?1 ORDER BY created_at ASC, rowid ASC", {chat_id}));
}

Result<std::int64_t> count_chat_messages(const Store& store, std::string_view chat_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // COUNT yields one row even when nothing matches, so query_one is enough and an unknown chat
    // gives 0.
    return lift((*conn)->query_one(
        "SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1 AND role IN ('user', 'assistant')", {chat_id},
        [](const Row& row) { return row.get_i64(0); }));
}

Result<std::optional<std::string>> get_last_assistant_message_id(const Store& store, std::string_view chat_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_opt(
        "SELECT id FROM chat_messages WHERE chat_id = ?1 AND role = 'assistant' "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1",
        {chat_id}, [](const Row& row) { return row.get_string(0); }));
}

Result<void> update_chat_message(const Store& store, std::string_view id, std::string_view content,
                                 std::optional<std::string_view> metadata) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Neither a missing id nor an unchanged text is an error; callers cannot tell from the result
    // whether a row was updated.
    auto r = (*conn)->execute("UPDATE chat_messages SET content = ?2, metadata = ?3 WHERE id = ?1",
                              {id, content, metadata});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

// "After" is decided by rowid alone, not by created_at: with messages at rowids 4, 7 and 9 and the
// cut at 7, only 9 is deleted.
Result<void> delete_chat_messages_after(const Store& store, std::string_view chat_id, std::string_view message_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The cut point is looked up inside the same chat: a message id of
    // another chat (or a stale one) gives NULL, and `rowid > NULL` deletes
    // nothing.
    auto r = (*conn)->execute(
        "DELETE FROM chat_messages WHERE chat_id = ?1 AND rowid > "
        "(SELECT rowid FROM chat_messages WHERE id = ?2 AND chat_id = ?1)",
        {chat_id, message_id});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<void> delete_chat_messages(const Store& store, std::string_view chat_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    auto r = (*conn)->execute("DELETE FROM chat_messages WHERE chat_id = ?1", {chat_id});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<void> set_last_assistant_artifacts(const Store& store, std::string_view chat_id,
                                          std::span<const nlohmann::json> artifacts) {
    // Builds the array text by hand from the compact form of each element: {"a":1} and {"b":2}
    // give [{"a":1},{"b":2}]. An empty span gives [], which replaces artifacts stored earlier.
    std::string array = "[";
    try {
        for (std::size_t i = 0; i < artifacts.size(); ++i) {
            if (i > 0) array.push_back(',');
            // With the strict handler, dump throws on a string that is not valid UTF-8. The catch
            // below turns that into an internal error before a connection is taken, so the stored
            // row is untouched.
            array += artifacts[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(CoreError::internal(std::string("serialize artifacts: ") + e.what()));
    }
    array.push_back(']');

    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // json(?2) makes the bound text a real array; without it json_set would store one long string.
    // NULL and empty metadata are first replaced by '{}', since json_set on NULL gives NULL and on
    // an empty text fails. Other text that is not JSON makes the statement fail, and that error is
    // returned.
    auto r = (*conn)->execute(
        "UPDATE chat_messages SET metadata = json_set(COALESCE(NULLIF(metadata, ''), '{}'), '$.artifacts', "
        "json(?2)) WHERE id = (SELECT id FROM chat_messages WHERE chat_id = ?1 AND role = 'assistant' "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1)",
        {chat_id, array});
    if (!r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<bool> mark_last_answer_stopped(const Store& store, std::string_view chat_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The inner query picks the newest user or assistant message, and the role is tested outside
    // it. After user, assistant, user the pick is the last user message, so no row matches and the
    // result is false; testing the role inside would mark the earlier answer. Metadata that is
    // NULL, malformed or not an object is replaced by '{}'. json_valid comes before json_type
    // because json_type raises an error on malformed text. json('true') stores a boolean, not the
    // string "true".
    auto r = (*conn)->execute(
        "UPDATE chat_messages SET metadata = json_set(CASE WHEN json_valid(metadata) AND json_type(metadata) = "
        "'object' THEN metadata ELSE '{}' END, '$.stopped', json('true')) WHERE role = 'assistant' AND id = (SELECT "
        "id FROM chat_messages WHERE chat_id = ?1 AND role IN ('user', 'assistant') ORDER BY created_at DESC, rowid "
        "DESC LIMIT 1)",
        {chat_id});
    if (!r) return std::unexpected(db_error(r.error()));
    return *r > 0;
}

// ---- pages, listings and search ----

Result<std::vector<ChatMessage>> get_chat_messages_page(const Store& store, std::string_view chat_id,
                                                        std::int64_t max_chars,
                                                        std::optional<std::string_view> before) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());

    DbResult<std::vector<ChatMessage>> rows;
    if (!before) {
        rows = collect_chat_messages(
            **conn, "SELECT * FROM chat_messages WHERE chat_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2",
            {chat_id, k_chat_page_rows});
    } else {
        // The position of a message in the history order. Both parts are needed, as several
        // messages can share one second.
        struct Cursor {
            std::int64_t created_at;
            std::int64_t rowid;
        };
        // query_one makes an unknown `before` an error; an optional lookup would leave that case
        // to be told apart from a first page.
        auto cursor = (*conn)->query_one(
            "SELECT created_at, rowid FROM chat_messages WHERE id = ?1", {*before},
            [](const Row& row) -> DbResult<Cursor> {
                RowReader r(row);
                Cursor c{r.i64(0), r.i64(1)};
                return r.finish(c);
            });
        if (!cursor) return std::unexpected(db_error(cursor.error()));
        // Takes the rows strictly older than the cursor. For a cursor at second 100 and rowid 7,
        // the rows (100, 6) and (99, 12) qualify while (100, 7) and (100, 8) do not, so
        // consecutive pages neither repeat nor skip a message of the same second.
        rows = collect_chat_messages(**conn,
                                     "SELECT * FROM chat_messages WHERE chat_id = ?1 AND (created_at < ?2 OR "
                                     "(created_at = ?2 AND rowid < ?3)) ORDER BY created_at DESC, rowid DESC "
                                     "LIMIT ?4",
                                     {chat_id, cursor->created_at, cursor->rowid, k_chat_page_rows});
    }
    if (!rows) return std::unexpected(db_error(rows.error()));

    // Newest first: keep rows until, from the second on, the content seen so
    // far reaches the budget.
    std::vector<ChatMessage>& list = *rows;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // size() counts bytes, so text outside ASCII uses the budget faster than its characters
        // suggest.
        total += static_cast<std::int64_t>(list[i].content.size());
        // The row that reaches the budget is kept. With max_chars 100 and sizes 40, 30, 50, 10,
        // the totals run 40, 70, 120 and three rows stay. The first row is not tested, so a first
        // row of 500 bytes still brings the next one along, and a budget of 0 gives up to two
        // rows.
        if (i > 0 && total >= max_chars) {
            list.resize(i + 1);
            break;
        }
    }
    // The cut needed newest first; callers get oldest first, so the order is turned only after
    // trimming.
    std::reverse(list.begin(), list.end());
    // list is a reference into rows, so without the move the whole vector would be copied.
    return std::move(list);
}

Result<std::vector<ChatMessage>> get_recent_chat_messages(const Store& store, std::string_view chat_id,
                                                          std::int64_t limit) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The inner query takes the newest rows, and the outer one puts them in reading order; sorting
    // ascending at once would make LIMIT keep the oldest. rowid is carried out as _rn because the
    // outer query needs it to order messages of the same second.
    return lift(collect_chat_messages(
        **conn,
        "SELECT * FROM ( SELECT *, rowid AS _rn FROM chat_messages WHERE chat_id = ?1 AND role IN ('user', "
        "'assistant') ORDER BY created_at DESC, _rn DESC LIMIT ?2 ) sub ORDER BY created_at ASC, _rn ASC",
        {chat_id, limit}));
}

Result<std::vector<ChatWithPreview>> list_chats_by_session_prefix(const Store& store, std::string_view prefix) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // LIKE ignores ASCII letter case, so the query also compares the leading characters exactly:
    // for the prefix "web", "Web1" passes LIKE but fails the substr test. Escaping keeps % and _
    // in the prefix literal. An empty prefix lists every chat that has a session name, as a NULL
    // name never matches.
    std::string pattern = like_escape(prefix) + "%";
    // The line breaks inside the SQL text matter: a `--` comment runs to the end of its line, and
    // without the \n it would swallow the rest of the query.
    return lift((*conn)->query_all(
        // The count is the chat's own column (kept by triggers); the preview
        // is read per listed chat through the chat_id index, not over every
        // message of the database.
        "SELECT c.*, c.message_count AS msg_count, "
        "COALESCE(\n"
        "-- The preview is the newest message a reader would see: no tool\n"
        "-- output, no empty content, and nothing the system injected with\n"
        "-- \"hidden\":true in its metadata.\n"
        "(SELECT m2.content FROM chat_messages m2 WHERE m2.chat_id = c.id AND m2.role != 'tool' "
        "AND m2.content != '' AND (m2.metadata IS NULL OR m2.metadata NOT LIKE '%\"hidden\":true%') "
        "ORDER BY m2.created_at DESC, m2.rowid DESC LIMIT 1), '') AS last_content "
        "FROM chats c "
        "WHERE c.session_name LIKE ?1 ESCAPE '\\' AND substr(c.session_name, 1, length(?2)) = ?2 "
        "ORDER BY c.updated_at DESC",
        {pattern, prefix}, [](const Row& row) -> DbResult<ChatWithPreview> {
            auto chat = chat_from_row(row);
            if (!chat) return std::unexpected(std::move(chat.error()));
            // A second reader takes the two columns that are not part of Chat. The outer COALESCE
            // makes last_content an empty string for a chat with nothing to show, so it can be
            // read as a plain string.
            RowReader r(row);
            ChatWithPreview p{std::move(*chat), r.i64("msg_count"), r.string("last_content")};
            return r.finish(std::move(p));
        }));
}

Result<std::vector<InterruptedChat>> list_interrupted_chats(const Store& store, std::int64_t since) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Both subqueries use the same order, so the role and the time tested belong to the same
    // message. A chat without messages gives NULL for both and is left out, and so is one whose
    // newest message is from the assistant or the system.
    return lift((*conn)->query_all(
        "SELECT c.id, COALESCE(c.session_name, '') FROM chats c "
        "WHERE (SELECT m.role FROM chat_messages m WHERE m.chat_id = c.id "
        "ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1) IN ('user', 'tool') "
        "AND (SELECT m2.created_at FROM chat_messages m2 WHERE m2.chat_id = c.id "
        "ORDER BY m2.created_at DESC, m2.rowid DESC LIMIT 1) >= ?1 "
        "ORDER BY c.updated_at DESC LIMIT 20",
        {since}, [](const Row& row) -> DbResult<InterruptedChat> {
            RowReader r(row);
            InterruptedChat c{r.string(0), r.string(1)};
            return r.finish(std::move(c));
        }));
}

// Quoting each word makes FTS5 take it as text, so OR, NEAR or * in a query is not an operator.
// For example, say "hi" OR becomes "say" "hi" "OR", with the user's own quote marks dropped.
std::string chat_search_expression(std::string_view query) {
    std::string out;
    std::string word;
    // Kept apart from word.empty() because a word of nothing but quote marks has no text left and
    // still counts: it gives the empty phrase "", so the expression is not blank.
    bool in_word = false;
    auto flush = [&] {
        if (!in_word) return;
        if (!out.empty()) out.push_back(' ');
        out.push_back('"');
        out += word;
        out.push_back('"');
        word.clear();
        in_word = false;
    };
    std::size_t i = 0;
    while (i < query.size()) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(query, i, cp);
        if (len == 0) {
            // A stray byte is part of the word; FTS5 decides what it makes of it.
            in_word = true;
            word.push_back(query[i]);
            // Stepping one byte keeps the loop moving when no character could be decoded, and
            // decoding resumes at the very next byte.
            ++i;
            continue;
        }
        if (core::is_unicode_space(cp)) {
            flush();
        } else {
            in_word = true;
            // A quote mark inside a word would end the phrase early, so it is left out: a"b
            // becomes "ab", one word.
            if (cp != U'"') word.append(query.substr(i, len));
        }
        i += len;
    }
    // The last word has no space after it to close it.
    flush();
    return out;
}

Result<std::vector<ChatSearchHit>> search_chat_messages(const Store& store, std::string_view query,
                                                        std::int64_t limit,
                                                        std::optional<std::string_view> session_key_prefix) {
    std::string expression = chat_search_expression(query);
    if (expression.empty()) return std::vector<ChatSearchHit>{};

    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // Without a prefix ?3 is NULL and the session filter is off. With one, a hit whose chat row is
    // missing drops out, since its session_name is NULL; otherwise the LEFT JOIN keeps it with an
    // empty title. The index row and the message share a rowid, which is what the join rests on.
    // FTS5 gives better matches a lower rank, so ascending order puts the best first.
    return lift((*conn)->query_all(
        "SELECT m.id, m.chat_id, COALESCE(c.title, '') AS chat_title, m.role, m.created_at, "
        "snippet(chat_messages_fts, 0, '«', '»', '…', 16) AS snip "
        "FROM chat_messages_fts JOIN chat_messages m ON m.rowid = chat_messages_fts.rowid "
        "LEFT JOIN chats c ON c.id = m.chat_id "
        "WHERE chat_messages_fts MATCH ?1 AND m.role IN ('user', 'assistant') "
        "AND (?3 IS NULL OR (c.session_name LIKE ?3 ESCAPE '\\' AND substr(c.session_name, 1, length(?4)) = ?4)) "
        "ORDER BY rank LIMIT ?2",
        {expression, limit,
         session_key_prefix ? std::optional<std::string>(like_escape(*session_key_prefix) + "%") : std::nullopt,
         session_key_prefix ? std::optional<std::string>(*session_key_prefix) : std::nullopt},
        [](const Row& row) -> DbResult<ChatSearchHit> {
            // Columns are read by position here, so a change to the SELECT list must be matched in
            // these indexes.
            RowReader r(row);
            ChatSearchHit h;
            h.id = r.string(0);
            h.chat_id = r.string(1);
            h.chat_title = r.string(2);
            h.role = r.string(3);
            h.created_at = r.i64(4);
            h.snippet = r.string(5);
            return r.finish(std::move(h));
        }));
}

}  // namespace orvo::db
