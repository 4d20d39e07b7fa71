#include "tools/message_tool/sms_history.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "db/statement.h"

namespace orvo::tools {
namespace {

// SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX: never creates the file.
constexpr int k_read_only_flags = 0x00000001 | 0x00008000;

constexpr std::string_view k_conversations_sql =
    "SELECT c.chat_identifier, c.display_name, (SELECT COUNT(*) FROM message m JOIN chat_message_join cmj ON "
    "m.ROWID = cmj.message_id WHERE cmj.chat_id = c.ROWID) as msg_count, (SELECT datetime(m.date/1000000000 + "
    "978307200, 'unixepoch', 'localtime') FROM message m JOIN chat_message_join cmj ON m.ROWID = cmj.message_id "
    "WHERE cmj.chat_id = c.ROWID ORDER BY m.date DESC LIMIT 1) as last_message_date FROM chat c ORDER BY "
    "last_message_date DESC LIMIT ?2";

constexpr std::string_view k_read_sql =
    "SELECT m.is_from_me, datetime(m.date/1000000000 + 978307200, 'unixepoch', 'localtime') as msg_date, m.text, "
    "(SELECT GROUP_CONCAT(a.filename, ', ') FROM message_attachment_join maj JOIN attachment a ON "
    "maj.attachment_id = a.ROWID WHERE maj.message_id = m.ROWID) as attachments FROM message m JOIN "
    "chat_message_join cmj ON m.ROWID = cmj.message_id JOIN chat c ON cmj.chat_id = c.ROWID WHERE "
    "c.chat_identifier = ?1 ORDER BY m.date DESC LIMIT ?2";

constexpr std::string_view k_search_sql =
    "SELECT c.chat_identifier, m.is_from_me, datetime(m.date/1000000000 + 978307200, 'unixepoch', 'localtime') as "
    "msg_date, m.text, (SELECT GROUP_CONCAT(a.filename, ', ') FROM message_attachment_join maj JOIN attachment a "
    "ON maj.attachment_id = a.ROWID WHERE maj.message_id = m.ROWID) as attachments FROM message m JOIN "
    "chat_message_join cmj ON m.ROWID = cmj.message_id JOIN chat c ON cmj.chat_id = c.ROWID WHERE m.text LIKE "
    "'%' || ?1 || '%' ORDER BY m.date DESC LIMIT ?2";

std::string_view sql_of(SmsQuery q) {
    switch (q) {
        case SmsQuery::Conversations: return k_conversations_sql;
        case SmsQuery::Read: return k_read_sql;
        case SmsQuery::Search: return k_search_sql;
    }
    return k_conversations_sql;
}

ToolResult db_failure(const db::DbError& e) {
    return tool_result_error("sqlite3 error: " + core::to_utf8_lossy(e.message) +
                             ". Do not retry — this is a database error.");
}

// NULL prints as an empty column; text is written as stored.
db::DbResult<std::string> column_text(const db::Row& row, int i) {
    auto type = row.column_type(i);
    if (!type) return std::unexpected(type.error());
    switch (*type) {
        case db::ColumnType::Null: return std::string();
        case db::ColumnType::Integer: {
            auto v = row.get_i64(i);
            if (!v) return std::unexpected(v.error());
            return std::to_string(*v);
        }
        case db::ColumnType::Real: {
            auto v = row.get_f64(i);
            if (!v) return std::unexpected(v.error());
            return std::to_string(*v);
        }
        case db::ColumnType::Text: {
            auto v = row.get_string(i);
            if (!v) return std::unexpected(v.error());
            return *v;
        }
        case db::ColumnType::Blob: return std::string();
    }
    return std::string();
}

}  // namespace

std::optional<std::filesystem::path> messages_db_path() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty() || !core::is_valid_utf8(home)) return std::nullopt;
    return std::filesystem::path(home) / "Library" / "Messages" / "chat.db";
}

ToolResult run_sms_query(const std::filesystem::path& db, SmsQuery query, std::string_view value,
                         std::int64_t limit) {
    auto conn = db::Connection::open(db.string(), k_read_only_flags);
    if (!conn) return db_failure(conn.error());
    auto stmt = conn->prepare(sql_of(query));
    if (!stmt) return db_failure(stmt.error());
    auto bound = query == SmsQuery::Conversations ? stmt->bind_params({nullptr, limit})
                                                  : stmt->bind_params({value, limit});
    if (!bound) return db_failure(bound.error());
    std::string out;
    bool header = false;
    while (true) {
        auto more = stmt->step();
        if (!more) return db_failure(more.error());
        if (!*more) break;
        db::Row row = stmt->row();
        const int n = row.column_count();
        if (!header) {
            for (int i = 0; i < n; ++i) out += (i ? "|" : "") + row.column_name(i);
            out += '\n';
            header = true;
        }
        for (int i = 0; i < n; ++i) {
            auto text = column_text(row, i);
            if (!text) return db_failure(text.error());
            if (i) out += '|';
            out += *text;
        }
        out += '\n';
    }
    auto trimmed = core::trim_unicode(out);
    if (trimmed.empty()) return tool_result_ok("No results found.");
    return tool_result_ok(core::to_utf8_lossy(trimmed));
}

}  // namespace orvo::tools
