/*
 * Reads, lists, counts, writes and deletes rows of the memories table. Each full-row SELECT is
 * built by select_memories and mapped by memory_from_row, with lookup and listing running it on a
 * connection of the store. Filters by agent or namespace pair an escaped LIKE pattern with an
 * exact comparison, so callers bind both the pattern and the raw text. upsert_memory also checks
 * that its row exists and then updates the scope's activity counter, which memory curation reads
 * and resets.
 */
#include "db/memory_queries.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::CoreError;
using types::Result;

namespace {

// The logger is built on first use, so it does not depend on the order in which static objects of
// the program are initialized.
const core::Logger& memories_log() {
    static const core::Logger log("orvo_db::queries::memories");
    return log;
}

// "SELECT <the memory columns> FROM memories " followed by `rest`.
std::string select_memories(std::string_view rest) { return select_from(k_memory_columns, "memories", rest); }

// The conditions that select an agent's own scopes (?1 pattern, ?3 exact
// suffix) and its context scopes (?2 pattern, ?4 exact infix). The LIKE
// narrows the rows; the exact comparison makes the match case-sensitive.
constexpr std::string_view k_agent_scope_condition =
    "((user_id LIKE ?1 ESCAPE '\\' AND substr(user_id, -length(?3)) = ?3) "
    "OR (user_id LIKE ?2 ESCAPE '\\' AND instr(user_id, ?4) > 0))";

// The four strings belong to ?1 to ?4 of k_agent_scope_condition, in the order own_like, ctx_like,
// own_suffix, ctx_infix.
struct AgentScopePatterns {
    std::string own_like;
    std::string ctx_like;
    std::string own_suffix;
    std::string ctx_infix;
};

// The patterns take the escaped id because '_' and '%' are wildcards in LIKE; the exact strings
// take the raw id because = and instr compare each character as it is. For the agent "bot1", the
// owners "u:agent:bot1" and "u:agent:bot1:ctx:7" match, while "u:agent:bot12" does not, since the
// id must be followed by the end or by ":ctx:".
AgentScopePatterns agent_scope_patterns(std::string_view agent_id) {
    std::string escaped = like_escape(agent_id);
    AgentScopePatterns p;
    p.own_like = "%:agent:" + escaped;
    p.ctx_like = "%:agent:" + escaped + ":ctx:%";
    p.own_suffix = ":agent:" + std::string(agent_id);
    p.ctx_infix = ":agent:" + std::string(agent_id) + ":ctx:";
    return p;
}

// The condition on `namespace` for a prefix: ?<like> the escaped prefix and
// "%", ?<exact> the prefix itself.
std::string namespace_prefix_condition(int like, int exact) {
    // SQLite's LIKE ignores ASCII case, so "Work/%" alone would also accept "work/x"; the substr
    // comparison rejects it. The arguments are parameter numbers, not values: (2, 5) expects the
    // pattern in ?2 and the raw prefix in ?5. The outer parentheses keep the condition whole when
    // it is joined to others.
    return "(namespace LIKE ?" + std::to_string(like) + " ESCAPE '\\' AND substr(namespace, 1, length(?" +
           std::to_string(exact) + ")) = ?" + std::to_string(exact) + ")";
}

Result<std::optional<MemoryEntry>> lookup(const Store& store, const std::string& sql,
                                          std::initializer_list<Param> params) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // memory_from_row reads columns by name, so sql must select all the memory columns, as
    // select_memories does. lift turns the database result into the result type of the public
    // functions.
    return lift((*conn)->query_opt(sql, params, memory_from_row));
}

Result<std::vector<MemoryEntry>> listing(const Store& store, const std::string& sql,
                                         std::initializer_list<Param> params) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    return lift((*conn)->query_all(sql, params, memory_from_row));
}

constexpr std::string_view k_not_found_after_insert =
    "upsert_memory: data not found after INSERT \u2014 FTS trigger may have rolled back the write. Restart the "
    "server to apply migration 0054 which rebuilds the FTS table.";

}  // namespace

// ---- row mapping ----

DbResult<MemoryEntry> memory_from_row(const Row& row) {
    // Columns are found by name, so their order in the SELECT does not matter, but a missing one
    // is an error. The optional fields are those that may be NULL; a NULL in any other column is
    // not expected.
    RowReader r(row);
    MemoryEntry m;
    m.id = r.i64("id");
    m.namespace_ = r.string("namespace");
    m.key = r.string("key");
    m.value = r.string("value");
    m.tags = r.opt_string("tags");
    m.metadata = r.opt_string("metadata");
    m.created_at = r.opt_string("created_at");
    m.updated_at = r.opt_string("updated_at");
    m.accessed_at = r.opt_string("accessed_at");
    m.access_count = r.opt_i64("access_count");
    m.user_id = r.string("user_id");
    return r.finish(std::move(m));
}

DbResult<std::vector<MemoryEntry>> collect_memory_rows(Statement& stmt) {
    std::vector<MemoryEntry> out;
    while (true) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto m = memory_from_row(stmt.row());
        if (!m) {
            // The statement still stands in the middle of its result here and belongs to the
            // caller, so it is reset to end the read before the error is returned.
            stmt.reset();
            return std::unexpected(std::move(m.error()));
        }
        out.push_back(std::move(*m));
    }
    return out;
}

// ---- lookups ----

Result<std::optional<MemoryEntry>> get_memory(const Store& store, std::int64_t id) {
    // The SQL text never varies, so it is built once on the first call and shared by later ones;
    // the values come only through parameters. The other static sql strings here work the same
    // way.
    static const std::string sql = select_memories("WHERE id = ?1");
    return lookup(store, sql, {id});
}

Result<std::optional<MemoryEntry>> get_memory_by_key(const Store& store, std::string_view namespace_,
                                                     std::string_view key, std::string_view user_id) {
    // These three columns are the conflict target of upsert_memory, for which SQLite demands a
    // unique index, so at most one row matches.
    static const std::string sql = select_memories("WHERE namespace = ?1 AND key = ?2 AND user_id = ?3");
    return lookup(store, sql, {namespace_, key, user_id});
}

Result<std::optional<MemoryEntry>> find_memory_in_namespace(const Store& store, std::string_view namespace_,
                                                            std::string_view key) {
    static const std::string sql = select_memories("WHERE namespace = ?1 AND key = ?2");
    return lookup(store, sql, {namespace_, key});
}

Result<std::optional<MemoryEntry>> find_memory_by_key(const Store& store, std::string_view key) {
    // A key may exist in several namespaces and scopes. With no ORDER BY, which of those rows is
    // returned is not defined.
    static const std::string sql = select_memories("WHERE key = ?1 LIMIT 1");
    return lookup(store, sql, {key});
}

// Gives the owner and each prefix of it that ends before a colon: "a:b:c" yields "a:b:c", "a",
// "a:b". The order is of no importance, because the query sorts the matches itself.
static std::vector<std::string> owner_chain(std::string_view owner) {
    std::vector<std::string> chain{std::string(owner)};
    for (auto pos = owner.find(':'); pos != std::string_view::npos; pos = owner.find(':', pos + 1))
        chain.emplace_back(owner.substr(0, pos));
    return chain;
}

Result<std::optional<MemoryEntry>> find_memory_in_owner_chain(const Store& store,
                                                              std::optional<std::string_view> namespace_,
                                                              std::string_view key, std::string_view owner) {
    // The chain travels as one JSON array in ?3, so the text stays fixed however many owners there
    // are. A NULL ?2 switches the namespace filter off. All owners are prefixes of one string, so
    // the longest user_id is the closest scope and wins; with the same key in two namespaces of
    // that scope, the smaller id wins.
    static const std::string sql = select_memories(
        "WHERE key = ?1 AND (?2 IS NULL OR namespace = ?2) AND user_id IN (SELECT value FROM json_each(?3)) "
        "ORDER BY length(user_id) DESC, id LIMIT 1");
    // dump throws on text that is not valid UTF-8, so the owner has to be valid UTF-8.
    const std::string owners = nlohmann::json(owner_chain(owner)).dump();
    return lookup(store, sql, {key, namespace_, owners});
}

// ---- listings ----

Result<std::vector<MemoryEntry>> list_memories_for_agent(const Store& store, std::string_view agent_id,
                                                         std::int64_t limit, std::int64_t offset) {
    // An empty id does not mean all agents: it selects the memories that belong to none, and needs
    // no patterns.
    if (agent_id.empty()) {
        // Outside every agent scope: no ":agent:" anywhere in the owner,
        // compared exactly like the agent scopes are.
        static const std::string sql =
            select_memories("WHERE instr(user_id, ':agent:') = 0 ORDER BY access_count DESC LIMIT ?1 OFFSET ?2");
        return listing(store, sql, {limit, offset});
    }
    // k_agent_scope_condition takes ?1 to ?4, so the limit and offset start at ?5. The list bound
    // below must keep this order.
    static const std::string sql = select_memories("WHERE " + std::string(k_agent_scope_condition) +
                                                   " ORDER BY access_count DESC LIMIT ?5 OFFSET ?6");
    auto p = agent_scope_patterns(agent_id);
    return listing(store, sql, {p.own_like, p.ctx_like, p.own_suffix, p.ctx_infix, limit, offset});
}

Result<std::vector<MemoryEntry>> list_recent_agent_memories(const Store& store, std::string_view agent_id,
                                                            std::int64_t limit) {
    static const std::string sql =
        select_memories("WHERE " + std::string(k_agent_scope_condition) + " ORDER BY updated_at DESC LIMIT ?5");
    auto p = agent_scope_patterns(agent_id);
    return listing(store, sql, {p.own_like, p.ctx_like, p.own_suffix, p.ctx_infix, limit});
}

Result<std::vector<MemoryEntry>> list_memories_by_namespace(const Store& store, std::string_view user_id,
                                                            std::string_view namespace_prefix, std::int64_t limit) {
    // The prefix condition uses ?2 and ?5, which leaves ?3 and ?4 for the limit and an offset that
    // is fixed at 0. This is why the raw prefix comes last in the bound list.
    static const std::string sql = select_memories("WHERE user_id = ?1 AND " + namespace_prefix_condition(2, 5) +
                                                   " ORDER BY access_count DESC LIMIT ?3 OFFSET ?4");
    std::string pattern = like_escape(namespace_prefix) + "%";
    return listing(store, sql, {user_id, pattern, limit, 0, namespace_prefix});
}

Result<std::vector<MemoryEntry>> search_memories_text(const Store& store, std::string_view user_id,
                                                      std::string_view text, std::int64_t limit) {
    static const std::string sql = select_memories(
        "WHERE user_id = ?1 AND (namespace LIKE ?2 ESCAPE '\\' OR key LIKE ?2 ESCAPE '\\' OR value LIKE ?2 "
        "ESCAPE '\\') ORDER BY access_count DESC LIMIT ?3 OFFSET 0");
    return listing(store, sql, {user_id, "%" + like_escape(text) + "%", limit});
}

Result<std::vector<MemoryEntry>> list_confident_memories(const Store& store, std::string_view user_id,
                                                         std::string_view namespace_prefix) {
    // A memory without metadata or without a confidence value passes. The NULL tests are needed
    // for that: NULL >= ?3 is not true in SQL, so the comparison alone would drop such rows.
    // json_extract fails on malformed JSON, so the stored metadata has to be well formed.
    static const std::string sql = select_memories(
        "WHERE " + namespace_prefix_condition(1, 5) +
        " AND user_id = ?2 AND ( metadata IS NULL OR json_extract(metadata, '$.confidence') IS NULL OR "
        "json_extract(metadata, '$.confidence') >= ?3 ) ORDER BY access_count DESC LIMIT ?4");
    std::string pattern = like_escape(namespace_prefix) + "%";
    return listing(store, sql,
                   {pattern, user_id, k_min_memory_confidence, k_confident_memory_limit, namespace_prefix});
}

// ---- counts ----

Result<std::int64_t> count_memories(const Store& store) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // COUNT without GROUP BY gives exactly one row even for an empty table, so query_one fits.
    return lift((*conn)->query_one("SELECT COUNT(*) FROM memories", {}, [](const Row& row) { return row.get_i64(0); }));
}

Result<std::int64_t> count_memories_by_namespace(const Store& store, std::string_view namespace_prefix) {
    // The arguments (1, 2) put the pattern first and the raw prefix second, as bound below. The
    // count covers the matching namespaces of all scopes.
    static const std::string sql = "SELECT COUNT(*) FROM memories WHERE " + namespace_prefix_condition(1, 2);
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    std::string pattern = like_escape(namespace_prefix) + "%";
    return lift((*conn)->query_one(sql, {pattern, namespace_prefix}, [](const Row& row) { return row.get_i64(0); }));
}

// ---- writes ----

Result<void> upsert_memory(const Store& store, std::string_view namespace_, std::string_view key,
                           std::string_view value, std::optional<std::string_view> tags,
                           std::optional<std::string_view> metadata, std::string_view user_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());

    // On a conflict, value is replaced, while tags and metadata change only if given: saving again
    // with absent tags keeps the old ones. So passing nothing cannot clear them. created_at and
    // the access data of an existing row are left as they were.
    auto changed = (*conn)->execute(
        "INSERT INTO memories (namespace, key, value, tags, metadata, user_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
        "ON CONFLICT(namespace, key, user_id) DO UPDATE SET value = excluded.value, "
        "tags = COALESCE(excluded.tags, tags), metadata = COALESCE(excluded.metadata, metadata), "
        "updated_at = CURRENT_TIMESTAMP",
        {namespace_, key, value, tags, metadata, user_id});
    if (!changed) return std::unexpected(db_error(changed.error()));
    if (*changed == 0) return std::unexpected(CoreError::database("upsert_memory: INSERT affected 0 rows"));

    // A broken full-text trigger can undo the write without an error: make
    // sure the row is really there before reporting success.
    auto exists = (*conn)->query_one(
        "SELECT EXISTS(SELECT 1 FROM memories WHERE namespace = ?1 AND key = ?2 AND user_id = ?3)",
        {namespace_, key, user_id}, [](const Row& row) { return row.get_bool(0); });
    // A failed check is reported with the same message as a missing row; its own error is not
    // passed on.
    if (!exists || !*exists) return std::unexpected(CoreError::database(std::string(k_not_found_after_insert)));

    // This comes last, so only a write whose row was found counts as activity. It reports nothing
    // back, so a failure here does not turn the stored memory into an error.
    record_memory_write_activity(**conn, user_id);
    return {};
}

// Counts bursts, not single writes. The CASE reads the row as it was before the update, so the gap
// runs from the previous write, not from the start of the burst. If the gap were 60 seconds,
// writes at 0, 40 and 80 would count as one burst, and one at 140 would begin the second. A
// missing last_write_at also begins a burst. Errors are only logged at debug level.
void record_memory_write_activity(Connection& conn, std::string_view user_id) {
    auto r = conn.execute(
        "INSERT INTO memory_scope_activity (user_id, write_events, last_write_at) "
        "VALUES (?1, 1, CURRENT_TIMESTAMP) ON CONFLICT(user_id) DO UPDATE SET write_events = CASE "
        "WHEN last_write_at IS NULL OR (strftime('%s', 'now') - strftime('%s', last_write_at)) >= ?2 "
        "THEN write_events + 1 ELSE write_events END, last_write_at = CURRENT_TIMESTAMP",
        {user_id, k_memory_burst_gap_seconds});
    if (!r) {
        memories_log().debug("failed to record memory write activity",
                             {{"user_id", user_id}, {"error", db_error(r.error()).to_string()}});
    }
}

Result<void> update_memory(const Store& store, std::int64_t id, std::optional<std::string_view> value,
                           std::optional<std::string_view> tags, std::optional<std::string_view> metadata) {
    // An absent argument arrives as NULL, and COALESCE then keeps the stored value, so this
    // function cannot set a column to NULL. updated_at moves even if all three are absent. No
    // write activity is recorded, unlike in upsert_memory.
    return execute_on(store,
                       "UPDATE memories SET value = COALESCE(?2, value), tags = COALESCE(?3, tags), "
                       "metadata = COALESCE(?4, metadata), updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                       {id, value, tags, metadata});
}

Result<void> touch_memory(const Store& store, std::int64_t id) {
    // updated_at stays as it is, so reading a memory does not move it up in
    // list_recent_agent_memories; the higher access_count does move it up in the listings sorted
    // by use.
    return execute_on(
        store, "UPDATE memories SET access_count = access_count + 1, accessed_at = CURRENT_TIMESTAMP WHERE id = ?1",
        {id});
}

Result<void> touch_memory_by_key(const Store& store, std::string_view namespace_, std::string_view key,
                                 std::string_view user_id) {
    return execute_on(store,
                       "UPDATE memories SET access_count = access_count + 1, accessed_at = CURRENT_TIMESTAMP "
                       "WHERE namespace = ?1 AND key = ?2 AND user_id = ?3",
                       {namespace_, key, user_id});
}

// ---- deletes ----

Result<void> delete_memory(const Store& store, std::int64_t id) {
    return execute_on(store, "DELETE FROM memories WHERE id = ?1", {id});
}

Result<std::uint64_t> delete_memory_by_key(const Store& store, std::string_view namespace_, std::string_view key,
                                           std::string_view user_id) {
    // The three columns together identify one memory, so at most one row is deleted.
    return changes_on(store, "DELETE FROM memories WHERE namespace = ?1 AND key = ?2 AND user_id = ?3",
                           {namespace_, key, user_id});
}

Result<std::uint64_t> delete_memories_by_namespace(const Store& store, std::string_view namespace_prefix,
                                                   std::string_view user_id) {
    // The exact comparison matters most here, since LIKE alone would also delete namespaces that
    // differ only in case. The prefix is plain text, not a path level: "work" also covers
    // "workshop", while "work/" does not. ?2 limits the deletion to one scope.
    static const std::string sql = "DELETE FROM memories WHERE " + namespace_prefix_condition(1, 3) +
                                   " AND user_id = ?2";
    std::string pattern = like_escape(namespace_prefix) + "%";
    return changes_on(store, sql, {pattern, user_id, namespace_prefix});
}

}  // namespace orvo::db
