/*
 * Serves the memory routes: each handler reads its parameters, calls a MemoryService made for that
 * request on the shared store, and turns the rows or the error into a response. Input that cannot
 * be read is answered before the service is called. Changing and deleting also read the old row
 * first, because the follow-up work after a success needs it. register_memory_handlers binds the
 * handlers to one shared, constant copy of the parts.
 */
#include "server/memory/memory_handlers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_null.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/memory/memory_reembed.h"
#include "server/memory/memory_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

namespace answers = wire::answers;

answers::Memory memory_record(const db::MemoryEntry& m) {
    json tags = nullptr;
    if (m.tags) {
        // Parsing without exceptions gives a discarded value on bad text, which is no array. So
        // the stored text ["a"] is shown as a list, while a,b or a JSON object is shown as null.
        auto parsed = json::parse(*m.tags, nullptr, false);
        if (parsed.is_array()) tags = std::move(parsed);
    }
    return {.access_count = m.access_count,
            .accessed_at = m.accessed_at,
            .created_at = m.created_at,
            .id = m.id,
            .key = m.key,
            .metadata = core::text_or_null(m.metadata),
            .namespace_ = m.namespace_,
            .tags = std::move(tags),
            .updated_at = m.updated_at,
            .user_id = m.user_id,
            .value = m.value};
}

std::vector<answers::Memory> memory_records(const std::vector<db::MemoryEntry>& list) {
    std::vector<answers::Memory> out;
    out.reserve(list.size());
    for (const auto& m : list) out.push_back(memory_record(m));
    return out;
}

// Gives the id in the path or a finished error response, so a handler can return the error as it
// is.
Extracted<std::int64_t> path_id(const net::Request& req) {
    auto text = extract_path_param(req);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text must be a 64-bit signed integer; "abc" gets status 400 with the text quoted in the
    // message.
    auto n = parse_query_i64(*text);
    if (!n) return std::unexpected(rejection(400, "Invalid URL: Cannot parse `" + *text + "` to a `i64`"));
    return *n;
}

// ---- GET /memories ----

net::Response list_memories(const MemoryRoutes& state, net::Request& req) {
    namespace param = wire::list_memories_query;
    auto fields = extract_query_fields(req.query, {param::agent_id, param::namespace_, param::limit, param::offset});
    if (!fields) return std::move(fields.error());
    // A missing limit means 50 and a missing offset 0, while a value that cannot be read ends the
    // request with an error response.
    auto limit = query_i64(*fields, param::limit, 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, param::offset, 0);
    if (!offset) return std::move(offset.error());
    const MemoryService memories(*state.store);

    types::Result<MemoryList> list;
    // The filters are not combined: agent_id wins when both are given, and the namespace is looked
    // at only without it.
    if (auto agent = fields->find(param::agent_id); agent != fields->end()) {
        list = memories.list_for_agent(agent->second, *limit, *offset);
    } else if (auto ns = fields->find(param::namespace_); ns != fields->end()) {
        list = memories.list_in_namespace(ns->second, *limit, *offset);
    } else {
        list = memories.list_all(*limit, *offset);
    }
    if (!list) return core_error_response(list.error());
    return json_response(
        json(answers::ListMemoriesAnswer{.memories = memory_records(list->memories), .total = list->total}));
}

// ---- GET /memories/search ----

net::Response search_memories(const MemoryRoutes& state, net::Request& req) {
    namespace param = wire::search_memories_query;
    auto fields = extract_query_fields(req.query, {param::q, param::limit, param::offset});
    if (!fields) return std::move(fields.error());
    auto limit = query_i64(*fields, param::limit, 50);
    if (!limit) return std::move(limit.error());
    auto offset = query_i64(*fields, param::offset, 0);
    if (!offset) return std::move(offset.error());
    std::string q;
    // Without q the search still runs, with an empty text.
    if (auto it = fields->find(param::q); it != fields->end()) q = it->second;
    auto rows = MemoryService(*state.store).search(q, *limit, *offset);
    if (!rows) return core_error_response(rows.error());
    return json_response(json(answers::SearchMemoriesAnswer{.memories = memory_records(*rows)}));
}

// ---- GET /memories/stats ----

net::Response memory_stats(const MemoryRoutes& state) {
    // stats() returns plain numbers and no error, so this handler has no error response of its
    // own.
    const MemoryStats stats = MemoryService(*state.store).stats();
    return json_response(json(answers::MemoryStatsAnswer{
        .layer_counts = stats.layers, .namespaces = json(stats.namespaces), .total_count = stats.total}));
}

// ---- GET /memories/{id} ----

net::Response get_memory(const MemoryRoutes& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    auto row = MemoryService(*state.store).read(*id);
    if (!row) return core_error_response(row.error());
    return json_response(json(answers::GetMemoryAnswer{.memory = memory_record(*row)}));
}

// ---- PUT /memories/{id} ----

MemoryChange read_memory_change(const json& body) {
    // Members left unset stand for "not given". A body that is no object, or a member of the wrong
    // type, therefore asks for no change there instead of being refused.
    MemoryChange c;
    if (!body.is_object()) return c;
    if (auto it = body.find(wire::update_memory::value); it != body.end() && it->is_string()) {
        c.value = it->get<std::string>();
    }
    if (auto it = body.find(wire::update_memory::tags); it != body.end()) {
        // An array is turned into its JSON text, the form memory_record parses again. A string is
        // passed on unchanged, and it shows up as tags only if it holds a JSON array.
        if (it->is_array()) c.tags = it->dump();
        if (it->is_string()) c.tags = it->get<std::string>();
    }
    if (auto it = body.find(wire::update_memory::metadata); it != body.end() && it->is_string()) {
        c.metadata = it->get<std::string>();
    }
    return c;
}

net::Response update_memory(const MemoryRoutes& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // Read before the change, since afterwards the old values are gone and after_memory_change
    // needs both. A failed read does not stop the update, it only skips that follow-up.
    auto before = db::get_memory(*state.store, *id);
    auto row = MemoryService(*state.store).change(*id, read_memory_change(*body));
    if (!row) return core_error_response(row.error());
    // The embedder may be null, and is then passed on as a null pointer.
    if (before) after_memory_change(state.embedder.get(), *before, *row);
    answers::UpdateMemoryAnswer out;
    // The change can succeed without giving a row back; the answer's memory then keeps its
    // default.
    if (*row) out.memory = memory_record(**row);
    return json_response(json(out));
}

// ---- DELETE /memories/{id} ----

net::Response delete_memory(const MemoryRoutes& state, net::Request& req) {
    auto id = path_id(req);
    if (!id) return std::move(id.error());
    // Has to come before remove, because the follow-up works on the entry as it was.
    auto before = db::get_memory(*state.store, *id);
    if (auto r = MemoryService(*state.store).remove(*id); !r) return core_error_response(r.error());
    // Reached only after a successful remove, so a failed one leaves the follow-up undone.
    if (before) after_memory_delete(*before);
    return json_response(json(answers::DeleteMemoryAnswer{.success = true}));
}

}  // namespace

// parts.store must not be null: the handlers use it without a check. The embedder may be null.
void register_memory_handlers(MemoryRoutes parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const MemoryRoutes>(std::move(parts));
    // Each lambda holds its own shared pointer, so the parts live as long as a handler that uses
    // them.
    api.set("list_memories", [state = shared](net::Request& req) { return list_memories(*state, req); });
    api.set("search_memories", [state = shared](net::Request& req) { return search_memories(*state, req); });
    api.set("memory_stats", [state = shared](net::Request&) { return memory_stats(*state); });
    api.set("get_memory", [state = shared](net::Request& req) { return get_memory(*state, req); });
    api.set("update_memory", [state = shared](net::Request& req) { return update_memory(*state, req); });
    api.set("delete_memory", [state = shared](net::Request& req) { return delete_memory(*state, req); });
}

}  // namespace orvo::server
