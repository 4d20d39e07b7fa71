#include "db/fts_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

// What differs between the two indexes; the steps are the same.
struct FtsIndex {
    std::string_view exists_sql;
    std::string_view name;           // of the index; its shadow tables carry it as prefix
    std::string_view content_table;  // and its row id column
    std::string_view content_rowid;
    std::string_view sample_column;  // the text column searched for a sampled row
    std::string_view trigger_prefix;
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
        "memories_fts", "memories", "id", "value", "memories_",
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
        "chat_messages_fts", "chat_messages", "rowid", "content", "chat_messages_fts_",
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

// A word of `text` as the index's tokenizer sees it: a run of ASCII letters
// and digits with no other letter touching it (so that folding and
// diacritics cannot change it). Empty when there is none.
std::string plain_word(std::string_view text) {
    auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !alnum(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && alnum(static_cast<unsigned char>(text[i]))) ++i;
        bool clean_before = start == 0 || static_cast<unsigned char>(text[start - 1]) < 0x80;
        bool clean_after = i == text.size() || static_cast<unsigned char>(text[i]) < 0x80;
        if (i > start && clean_before && clean_after) return std::string(text.substr(start, i - start));
    }
    return {};
}

// A check whose cost does not grow with the index: its shadow tables and
// triggers are there, it holds one entry per row of its content table, and
// the first, a middle and the last row can be found through it (which reads
// its structure and the segments those rows live in). FTS5's own
// integrity-check reads the whole index; that is left to a rebuild.
bool looks_sound(Connection& conn, const FtsIndex& index) {
    const std::string name(index.name);
    auto count = [&](const std::string& sql) -> std::optional<std::int64_t> {
        auto n = conn.query_one(sql, {}, [](const Row& row) { return row.get_i64(0); });
        if (!n) return std::nullopt;
        return *n;
    };
    auto shadows = count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('" + name + "_data', '" +
                         name + "_idx', '" + name + "_docsize', '" + name + "_config')");
    if (shadows != 4) return false;
    const std::string prefix(index.trigger_prefix);
    auto triggers = count("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name IN ('" + prefix + "ai', '" +
                          prefix + "au', '" + prefix + "ad')");
    if (triggers != 3) return false;
    const std::string content(index.content_table), rowid(index.content_rowid), column(index.sample_column);
    auto indexed = count("SELECT count(*) FROM " + name + "_docsize");
    auto rows = count("SELECT count(*) FROM " + content);
    if (!indexed || !rows || *indexed != *rows) return false;
    if (*rows == 0) return true;
    auto bounds = conn.query_one("SELECT min(" + rowid + "), max(" + rowid + ") FROM " + content, {},
                                 [](const Row& row) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
                                     auto lo = row.get_i64(0);
                                     if (!lo) return std::unexpected(lo.error());
                                     auto hi = row.get_i64(1);
                                     if (!hi) return std::unexpected(hi.error());
                                     return std::pair{*lo, *hi};
                                 });
    if (!bounds) return false;
    const std::string sample_sql = "SELECT " + rowid + ", " + column + " FROM " + content + " WHERE " + rowid +
                                   " >= ?1 ORDER BY " + rowid + " LIMIT 1";
    const std::string found_sql = "SELECT count(*) FROM " + name + " WHERE " + name + " MATCH ?1 AND rowid = ?2";
    for (std::int64_t at : {bounds->first, bounds->first + (bounds->second - bounds->first) / 2, bounds->second}) {
        auto sample = conn.query_one(sample_sql, {at}, [](const Row& row) -> DbResult<std::pair<std::int64_t, std::string>> {
            auto id = row.get_i64(0);
            if (!id) return std::unexpected(id.error());
            auto text = row.get_string(1);
            return std::pair{*id, text ? *text : std::string()};
        });
        if (!sample) return false;
        auto word = plain_word(sample->second);
        if (word.empty()) continue;
        auto hits = conn.query_one(found_sql, {"\"" + word + "\"", sample->first},
                                   [](const Row& row) { return row.get_i64(0); });
        if (!hits || *hits != 1) return false;
    }
    return true;
}

Result<void> check_on(Connection& conn, const FtsIndex& index) {
    auto exists = conn.query_one(index.exists_sql, {}, [](const Row& row) { return row.get_bool(0); });
    if (exists && *exists) {
        if (looks_sound(conn, index)) return {};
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
