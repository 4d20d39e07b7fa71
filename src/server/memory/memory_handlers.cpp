#include "server/memory/memory_handlers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/memory_chunk_queries.h"
#include "db/memory_queries.h"
#include "db/query_support.h"
#include "db/store.h"
#include "server/app_state.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

// Owner and namespace filters compare exactly: the LIKE only narrows the
// rows, with '%' and '_' of the caller's text escaped, and the exact
// comparison beside it decides (so "tacit" never matches "TACIT", and "a_b"
// never matches "axb").
constexpr std::string_view kNamespacePrefix =
    "(namespace LIKE ?1 ESCAPE '\\' AND substr(namespace, 1, length(?2)) = ?2)";
constexpr std::string_view kOutsideAgentScopes = "instr(user_id, ':agent:') = 0";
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

json opt_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json memory_to_json(const db::MemoryEntry& m) {
    json tags = nullptr;
    if (m.tags) {
        auto parsed = json::parse(*m.tags, nullptr, false);
        if (parsed.is_array()) tags = std::move(parsed);
    }
    return json{
        {"id", m.id},
        {"namespace", m.namespace_},
        {"key", m.key},
        {"value", m.value},
        {"tags", tags},
        {"metadata", opt_text(m.metadata)},
        {"createdAt", opt_text(m.created_at)},
        {"updatedAt", opt_text(m.updated_at)},
        {"accessedAt", opt_text(m.accessed_at)},
        {"accessCount", m.access_count ? json(*m.access_count) : json(nullptr)},
        {"userId", m.user_id},
    };
}

json memories_to_json(const std::vector<db::MemoryEntry>& list) {
    json out = json::array();
    for (const auto& m : list) out.push_back(memory_to_json(m));
    return out;
}

Extracted<std::int64_t> path_id(const net::Request& req) {
    auto text = extract_path_param(req);
    if (!text) return std::unexpected(std::move(text.error()));
    auto n = parse_query_i64(*text);
    if (!n) return std::unexpected(rejection(400, "Invalid URL: Cannot parse `" + *text + "` to a `i64`"));
    return *n;
}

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

// ---- GET /memories ----

net::Response list_memories(const AppState& state, net::Request& req) {
    auto fields = extract_query_fields(req.query, {"agent_id", "namespace", "limit", "offset"});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, "limit", 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, "offset", 0);
    if (!offset) return std::move(offset.error());
    const db::Store& store = *state.store;

    types::Result<std::vector<db::MemoryEntry>> rows;
    std::int64_t total = 0;
    if (auto agent = fields->find("agent_id"); agent != fields->end()) {
        // The main assistant goes by several names.
        std::string agent_id = agent->second;
        if (agent_id == "main" || agent_id == "assistant") agent_id.clear();
        rows = db::list_memories_for_agent(store, agent_id, *limit, *offset);
        if (!rows) return core_error_response(rows.error());
        // The agent's whole count, not the length of this page.
        if (agent_id.empty()) {
            total = count_or_zero(store, "SELECT COUNT(*) FROM memories WHERE " + std::string(kOutsideAgentScopes), {});
        } else {
            const std::string escaped = db::like_escape(agent_id);
            total = count_or_zero(store, "SELECT COUNT(*) FROM memories WHERE " + std::string(kAgentScopes),
                                  {"%:agent:" + escaped, "%:agent:" + escaped + ":ctx:%", ":agent:" + agent_id,
                                   ":agent:" + agent_id + ":ctx:"});
        }
    } else if (auto ns = fields->find("namespace"); ns != fields->end()) {
        static const std::string sql =
            select_memories("WHERE " + std::string(kNamespacePrefix) + " ORDER BY access_count DESC LIMIT ?3 OFFSET ?4");
        rows = list_rows(store, sql, {db::like_escape(ns->second) + "%", ns->second, *limit, *offset});
        if (!rows) return core_error_response(rows.error());
        auto n = db::count_memories_by_namespace(store, ns->second);
        total = n ? *n : 0;
    } else {
        static const std::string sql = select_memories("ORDER BY access_count DESC LIMIT ?1 OFFSET ?2");
        rows = list_rows(store, sql, {*limit, *offset});
        if (!rows) return core_error_response(rows.error());
        auto n = db::count_memories(store);
        total = n ? *n : 0;
    }
    return json_response(json{{"memories", memories_to_json(*rows)}, {"total", total}});
}

// ---- GET /memories/search ----

net::Response search_memories(const AppState& state, net::Request& req) {
    auto fields = extract_query_fields(req.query, {"q", "limit", "offset"});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, "limit", 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, "offset", 0);
    if (!offset) return std::move(offset.error());
    std::string q;
    if (auto it = fields->find("q"); it != fields->end()) q = it->second;
    static const std::string sql = select_memories(
        "WHERE namespace LIKE ?1 OR key LIKE ?1 OR value LIKE ?1 OR tags LIKE ?1 "
        "ORDER BY access_count DESC LIMIT ?2 OFFSET ?3");
    auto rows = list_rows(*state.store, sql, {"%" + q + "%", *limit, *offset});
    if (!rows) return core_error_response(rows.error());
    return json_response(json{{"memories", memories_to_json(*rows)}});
}

// ---- GET /memories/stats ----

net::Response memory_stats(const AppState& state) {
    const db::Store& store = *state.store;
    auto total = db::count_memories(store);
    json namespaces = json::array();
    json layers = json::object();
    // Each namespace counted on its own: a nested namespace is never counted
    // again under its parent, so the layer sums add up to the total.
    struct NamespaceCount {
        std::string name;
        std::int64_t count = 0;
    };
    if (auto conn = db::get_conn(store)) {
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
                namespaces.push_back(ns.name);
                const std::string layer = ns.name.substr(0, ns.name.find('/'));
                layers[layer] = layers.value(layer, std::int64_t{0}) + ns.count;
            }
        }
    }
    return json_response(
        json{{"totalCount", total ? *total : 0}, {"layerCounts", layers}, {"namespaces", namespaces}});
}

// ---- GET /memories/{id} ----

net::Response get_memory(const AppState& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    auto row = db::get_memory(*state.store, *id);
    if (!row) return core_error_response(row.error());
    if (!*row) return core_error_response(CoreError::not_found());
    (void)db::touch_memory(*state.store, *id);
    return json_response(json{{"memory", memory_to_json(**row)}});
}

// ---- PUT /memories/{id} ----

struct MemoryChange {
    std::optional<std::string> value;
    std::optional<std::string> tags;
    std::optional<std::string> metadata;
};

MemoryChange read_memory_change(const json& body) {
    MemoryChange c;
    if (!body.is_object()) return c;
    if (auto it = body.find("value"); it != body.end() && it->is_string()) c.value = it->get<std::string>();
    if (auto it = body.find("tags"); it != body.end()) {
        if (it->is_array()) c.tags = it->dump();
        if (it->is_string()) c.tags = it->get<std::string>();
    }
    if (auto it = body.find("metadata"); it != body.end() && it->is_string()) c.metadata = it->get<std::string>();
    return c;
}

// The change, and when it gives the memory another value, the removal of
// its chunks (their embeddings go with them), so that the embedding
// back-fill embeds the new text instead of search finding the old one.
types::Result<void> apply_memory_change(const db::Store& store, std::int64_t id, const MemoryChange& c) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db::db_error(tx.error()));
    bool value_changed = false;
    if (c.value) {
        auto old = (*conn)->query_opt("SELECT value FROM memories WHERE id = ?1", {id},
                                      [](const db::Row& row) { return row.get_string(0); });
        if (!old) return std::unexpected(db::db_error(old.error()));
        value_changed = *old && **old != *c.value;
    }
    auto updated = (*conn)->execute(
        "UPDATE memories SET value = COALESCE(?2, value), tags = COALESCE(?3, tags), "
        "metadata = COALESCE(?4, metadata), updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
        {id, c.value, c.tags, c.metadata});
    if (!updated) return std::unexpected(db::db_error(updated.error()));
    if (value_changed) {
        auto dropped = (*conn)->execute("DELETE FROM memory_chunks WHERE memory_id = ?1", {id});
        if (!dropped) return std::unexpected(db::db_error(dropped.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(db::db_error(r.error()));
    return {};
}

net::Response update_memory(const AppState& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    if (auto r = apply_memory_change(*state.store, *id, read_memory_change(*body)); !r) {
        return core_error_response(r.error());
    }
    auto row = db::get_memory(*state.store, *id);
    if (!row) return core_error_response(row.error());
    return json_response(json{{"memory", *row ? memory_to_json(**row) : json(nullptr)}});
}

// ---- DELETE /memories/{id} ----

net::Response delete_memory(const AppState& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    if (auto r = db::delete_memory(*state.store, *id); !r) return core_error_response(r.error());
    return json_response(json{{"success", true}});
}

}  // namespace

void register_memory_handlers(const AppState& state, ApiHandlers& api) {
    api.set("list_memories", [state](net::Request& req) { return list_memories(state, req); });
    api.set("search_memories", [state](net::Request& req) { return search_memories(state, req); });
    api.set("memory_stats", [state](net::Request&) { return memory_stats(state); });
    api.set("get_memory", [state](net::Request& req) { return get_memory(state, req); });
    api.set("update_memory", [state](net::Request& req) { return update_memory(state, req); });
    api.set("delete_memory", [state](net::Request& req) { return delete_memory(state, req); });
}

}  // namespace orvo::server
