/*
 * Answers the memory routes from the SQLite memories table, holding no state but the store
 * pointer. The listings read one page, then run a separate count over the same filter; a failed
 * page is an error, while a failed count only leaves the total at 0. A change compares, updates
 * and drops chunks inside one immediate transaction, then reads the row back. Reading a memory by
 * id also writes, because it records the access.
 */
#include "server/memory/memory_service.h"

#include <initializer_list>

#include "core/log_result.h"
#include "db/query_support.h"
#include "db/store.h"

namespace orvo::server {

namespace {

using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::memory");
    return l;
}

// Owner and namespace filters compare exactly: the LIKE only narrows the
// rows, with '%' and '_' of the caller's text escaped, and the exact
// comparison beside it decides (so "tacit" never matches "TACIT", and "a_b"
// never matches "axb").
constexpr std::string_view kNamespacePrefix =
    "(namespace LIKE ?1 ESCAPE '\\' AND substr(namespace, 1, length(?2)) = ?2)";
// instr gives 0 when the marker is absent, so a user id without ":agent:" in it counts for the
// main assistant.
constexpr std::string_view kOutsideAgentScopes = "instr(user_id, ':agent:') = 0";
// For agent "a1" the first half takes ids ending in ":agent:a1", since a negative start makes
// substr count from the end; the second takes ids holding ":agent:a1:ctx:". An id ending in
// ":agent:a12" fits neither half.
constexpr std::string_view kAgentScopes =
    "((user_id LIKE ?1 ESCAPE '\\' AND substr(user_id, -length(?3)) = ?3) "
    "OR (user_id LIKE ?2 ESCAPE '\\' AND instr(user_id, ?4) > 0))";

std::string select_memories(std::string_view rest) {
    std::string sql = "SELECT ";
    sql += db::k_memory_columns;
    sql += " FROM memories ";
    sql += rest;
    return sql;
}

// A failed connection and a failed query both come back as the error, never as an empty list.
types::Result<std::vector<db::MemoryEntry>> list_rows(const db::Store& store, const std::string& sql,
                                                      std::initializer_list<db::Param> params) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return db::lift((*conn)->query_all(sql, params, db::memory_from_row));
}

// A count; 0 when it fails.
std::int64_t count_or_zero(const db::Store& store, const std::string& sql, std::initializer_list<db::Param> params) {
    auto conn = db::get_conn(store);
    if (!conn) return 0;
    auto n = (*conn)->query_one(sql, params, [](const db::Row& row) { return row.get_i64(0); });
    return n ? *n : 0;
}

}  // namespace

types::Result<MemoryList> MemoryService::list_for_agent(std::string agent_id, std::int64_t limit,
                                                        std::int64_t offset) const {
    // The main assistant goes by several names.
    if (agent_id == "main" || agent_id == "assistant") agent_id.clear();
    auto rows = db::list_memories_for_agent(*store_, agent_id, limit, offset);
    if (!rows) return std::unexpected(rows.error());
    MemoryList list{std::move(*rows), 0};
    // The agent's whole count, not the length of this page.
    if (agent_id.empty()) {
        list.total = count_or_zero(*store_, "SELECT COUNT(*) FROM memories WHERE " + std::string(kOutsideAgentScopes), {});
    } else {
        // Only the LIKE patterns take the escaped id. The exact comparisons need it raw, or an id
        // such as "a_b" would be looked for with its backslash.
        const std::string escaped = db::like_escape(agent_id);
        list.total = count_or_zero(*store_, "SELECT COUNT(*) FROM memories WHERE " + std::string(kAgentScopes),
                                   {"%:agent:" + escaped, "%:agent:" + escaped + ":ctx:%", ":agent:" + agent_id,
                                    ":agent:" + agent_id + ":ctx:"});
    }
    return list;
}

types::Result<MemoryList> MemoryService::list_in_namespace(const std::string& prefix, std::int64_t limit,
                                                           std::int64_t offset) const {
    static const std::string sql =
        select_memories("WHERE " + std::string(kNamespacePrefix) + " ORDER BY access_count DESC LIMIT ?3 OFFSET ?4");
    // The prefix is bound twice: "a_b" goes in as the pattern "a\_b%" and as the raw "a_b". An
    // empty prefix gives "%" and "", which lets all namespaces through.
    auto rows = list_rows(*store_, sql, {db::like_escape(prefix) + "%", prefix, limit, offset});
    if (!rows) return std::unexpected(rows.error());
    auto n = db::count_memories_by_namespace(*store_, prefix);
    return MemoryList{std::move(*rows), n ? *n : 0};
}

types::Result<MemoryList> MemoryService::list_all(std::int64_t limit, std::int64_t offset) const {
    static const std::string sql = select_memories("ORDER BY access_count DESC LIMIT ?1 OFFSET ?2");
    auto rows = list_rows(*store_, sql, {limit, offset});
    if (!rows) return std::unexpected(rows.error());
    auto n = db::count_memories(*store_);
    return MemoryList{std::move(*rows), n ? *n : 0};
}

types::Result<std::vector<db::MemoryEntry>> MemoryService::search(const std::string& query, std::int64_t limit,
                                                                  std::int64_t offset) const {
    static const std::string sql = select_memories(
        "WHERE namespace LIKE ?1 OR key LIKE ?1 OR value LIKE ?1 OR tags LIKE ?1 "
        "ORDER BY access_count DESC LIMIT ?2 OFFSET ?3");
    return list_rows(*store_, sql, {"%" + query + "%", limit, offset});
}

MemoryStats MemoryService::stats() const {
    MemoryStats stats;
    auto total = db::count_memories(*store_);
    stats.total = total ? *total : 0;
    // Each namespace counted on its own: a nested namespace is never counted
    // again under its parent, so the layer sums add up to the total.
    struct NamespaceCount {
        std::string name;
        std::int64_t count = 0;
    };
    if (auto conn = db::get_conn(*store_)) {
        auto rows = (*conn)->query_all(
            "SELECT namespace, COUNT(*) FROM memories GROUP BY namespace ORDER BY namespace", {},
            [](const db::Row& row) -> db::DbResult<NamespaceCount> {
                auto name = row.get_string(0);
                if (!name) return std::unexpected(name.error());
                auto n = row.get_i64(1);
                if (!n) return std::unexpected(n.error());
                return NamespaceCount{std::move(*name), *n};
            });
        if (rows) {
            for (const auto& ns : *rows) {
                stats.namespaces.push_back(ns.name);
                // find gives npos for a name without '/', and substr then keeps it whole. With 2
                // memories in "tacit" and 3 in "tacit/x", layers["tacit"] ends at 5 while the
                // namespaces list holds both names.
                stats.layers[ns.name.substr(0, ns.name.find('/'))] += ns.count;
            }
        }
    }
    return stats;
}

types::Result<db::MemoryEntry> MemoryService::read(std::int64_t id) const {
    auto row = db::get_memory(*store_, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    // Runs after the row is fetched, so the caller gets the old access count. A failed update is
    // only logged and the memory is still returned.
    core::warn_if_failed(log(), "failed to record memory access", db::touch_memory(*store_, id));
    return std::move(**row);
}

types::Result<std::optional<db::MemoryEntry>> MemoryService::change(std::int64_t id, const MemoryChange& c) const {
    {
        auto conn = db::get_conn(*store_);
        if (!conn) return std::unexpected(conn.error());
        // Taking the write lock before the SELECT keeps another writer from changing the value
        // between the comparison and the UPDATE.
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) return std::unexpected(db::db_error(tx.error()));
        bool value_changed = false;
        if (c.value) {
            auto old = (*conn)->query_opt("SELECT value FROM memories WHERE id = ?1", {id},
                                          [](const db::Row& row) { return row.get_string(0); });
            if (!old) return std::unexpected(db::db_error(old.error()));
            // A missing row leaves this false, and so does the same text sent again: "x" over "x"
            // keeps its chunks and their embeddings.
            value_changed = *old && **old != *c.value;
        }
        // An absent member binds as NULL, so COALESCE keeps the column; an empty string is not
        // NULL and overwrites it. updated_at moves even when nothing else does, and an unknown id
        // updates no row without an error.
        auto updated = (*conn)->execute(
            "UPDATE memories SET value = COALESCE(?2, value), tags = COALESCE(?3, tags), "
            "metadata = COALESCE(?4, metadata), updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
            {id, c.value, c.tags, c.metadata});
        if (!updated) return std::unexpected(db::db_error(updated.error()));
        if (value_changed) {
            // Deleted in the same transaction as the UPDATE, so the new text is never committed
            // beside chunks of the old one.
            auto dropped = (*conn)->execute("DELETE FROM memory_chunks WHERE memory_id = ?1", {id});
            if (!dropped) return std::unexpected(db::db_error(dropped.error()));
        }
        if (auto r = tx->commit(); !r) return std::unexpected(db::db_error(r.error()));
    }
    // Read after the block has ended, so the transaction and its connection are given up first. An
    // unknown id comes back from here as none.
    return db::get_memory(*store_, id);
}

types::Result<void> MemoryService::remove(std::int64_t id) const { return db::delete_memory(*store_, id); }

}  // namespace orvo::server
