#include "db/fts_index.h"

#include <string>

#include "core/log.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

const std::string_view k_memories_fts_script = R"sql(
DROP TRIGGER IF EXISTS memories_ai;
DROP TRIGGER IF EXISTS memories_au;
DROP TRIGGER IF EXISTS memories_ad;
DROP TABLE IF EXISTS memories_fts;
CREATE VIRTUAL TABLE memories_fts USING fts5(
    key, value, tags,
    content='memories',
    content_rowid='id'
);
INSERT INTO memories_fts(rowid, key, value, tags)
    SELECT id, key, value, tags FROM memories;
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts(rowid, key, value, tags)
        VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags)
        VALUES ('delete', old.id, old.key, old.value, old.tags);
    INSERT INTO memories_fts(rowid, key, value, tags)
        VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags)
        VALUES ('delete', old.id, old.key, old.value, old.tags);
END;
)sql";

const std::string_view k_chat_messages_fts_script = R"sql(
DROP TRIGGER IF EXISTS chat_messages_fts_ai;
DROP TRIGGER IF EXISTS chat_messages_fts_au;
DROP TRIGGER IF EXISTS chat_messages_fts_ad;
DROP TABLE IF EXISTS chat_messages_fts;
CREATE VIRTUAL TABLE chat_messages_fts USING fts5(
    content,
    content='chat_messages',
    content_rowid='rowid'
);
INSERT INTO chat_messages_fts(rowid, content)
    SELECT rowid, content FROM chat_messages;
CREATE TRIGGER chat_messages_fts_ai AFTER INSERT ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER chat_messages_fts_au AFTER UPDATE OF content ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(chat_messages_fts, rowid, content)
        VALUES ('delete', old.rowid, old.content);
    INSERT INTO chat_messages_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER chat_messages_fts_ad AFTER DELETE ON chat_messages BEGIN
    INSERT INTO chat_messages_fts(chat_messages_fts, rowid, content)
        VALUES ('delete', old.rowid, old.content);
END;
)sql";

namespace {

// What differs between the two indexes; the steps are the same.
struct FtsIndex {
    std::string_view exists_sql;
    std::string_view integrity_sql;
    std::string_view script;
    std::string_view missing_warning;
    std::string_view integrity_warning;
    std::string_view rebuilt_message;
    std::string_view error_prefix;
    const core::Logger& log;
};

const FtsIndex& memories_index() {
    static const core::Logger log("orvo_db::queries::memories");
    static const FtsIndex index{
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='memories_fts')",
        "INSERT INTO memories_fts(memories_fts) VALUES('integrity-check')",
        k_memories_fts_script,
        "memories_fts table missing \u2014 rebuilding",
        "memories_fts integrity check failed \u2014 rebuilding",
        "memories_fts rebuilt successfully",
        "rebuild_fts failed: ",
        log,
    };
    return index;
}

const FtsIndex& chat_messages_index() {
    static const core::Logger log("orvo_db::queries::chats");
    static const FtsIndex index{
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='chat_messages_fts')",
        "INSERT INTO chat_messages_fts(chat_messages_fts) VALUES('integrity-check')",
        k_chat_messages_fts_script,
        "chat_messages_fts table missing \u2014 rebuilding",
        "chat_messages_fts integrity check failed \u2014 rebuilding",
        "chat_messages_fts rebuilt successfully",
        "rebuild_chat_fts failed: ",
        log,
    };
    return index;
}

// The whole script in one transaction: DDL is transactional in SQLite, so a
// failure part-way rolls back the drops as well and the old index stays.
Result<void> rebuild_on(Connection& conn, const FtsIndex& index) {
    auto fail = [&](const DbError& err) {
        return std::unexpected(CoreError::database(std::string(index.error_prefix) + err.message));
    };
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(tx.error());
    if (auto r = conn.exec_batch(index.script); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    index.log.info(index.rebuilt_message);
    return {};
}

Result<void> check_on(Connection& conn, const FtsIndex& index) {
    auto exists = conn.query_one(index.exists_sql, {}, [](const Row& row) { return row.get_bool(0); });
    if (exists && *exists) {
        if (conn.execute(index.integrity_sql)) return {};
        index.log.warn(index.integrity_warning);
    } else {
        index.log.warn(index.missing_warning);
    }
    return rebuild_on(conn, index);
}

}  // namespace

Result<void> check_fts_health(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = check_on(**conn, memories_index()); !r) return r;
    return check_on(**conn, chat_messages_index());
}

Result<void> check_chat_fts_health(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return check_on(**conn, chat_messages_index());
}

Result<void> rebuild_fts(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return rebuild_on(**conn, memories_index());
}

Result<void> rebuild_chat_fts(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return rebuild_on(**conn, chat_messages_index());
}

}  // namespace orvo::db
