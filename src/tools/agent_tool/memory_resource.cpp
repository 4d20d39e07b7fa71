// The memory resource of the `agent` tool: durable facts of the run's
// memory owner, stored under a namespace and key, recalled through the
// scopes the owner may read, searched, listed, deleted and cleared. A
// credential-shaped value goes to the system keyring and the row keeps a
// pointer to it; the logs carry lengths, never values.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "db/memory_queries.h"
#include "platform/keyring.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/memory_services.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

const core::Logger& log() { return agent_tool_log(); }

constexpr std::string_view kDefaultNamespace = "tacit/general";
constexpr std::string_view kKeychainService = "orvo-memory";
constexpr std::int64_t kSearchLimit = 20;
constexpr std::int64_t kListLimit = 50;

// A text member, the empty text included.
std::optional<std::string> text(const json& input, const char* key) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string row_line(const db::MemoryEntry& m) { return "- [" + m.namespace_ + "] " + m.key + ": " + m.value; }
std::string recall_line(const db::MemoryEntry& m) { return "[" + m.namespace_ + "] " + m.key + ": " + m.value; }

std::string rows_text(const std::vector<db::MemoryEntry>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + row_line(rows[i]);
    return out;
}

struct Call {
    const AgentTool& tool;
    const db::Store& store;
    const json& input;
    std::string owner;
    const ToolContext& ctx;
};

std::string store_namespace(const Call& c) {
    if (auto ns = text(c.input, "namespace")) return *ns;
    const auto layer = text(c.input, "layer").value_or("");
    if (layer == "entity") return "entity/default";
    if (layer == "project") return "project";
    for (const auto& topic : c.ctx.memory_topics)
        if (!layer.empty() && layer == topic) return layer;
    return std::string(kDefaultNamespace);
}

std::expected<void, std::string> keep_in_keyring(const AgentTool& tool, const std::string& key,
                                                  const std::string& secret) {
    auto ring = tool.keyring() ? tool.keyring() : platform::system_keyring();
    if (!ring) return std::unexpected(std::string("no system keyring"));
    auto entry = ring->entry(kKeychainService, key);
    if (!entry) return std::unexpected(entry.error().message());
    if (auto set = (*entry)->set_password(secret); !set) return std::unexpected(set.error().message());
    return {};
}

ToolResult store(const Call& c) {
    auto key = nonempty_input_text(c.input, "key");
    auto value = nonempty_input_text(c.input, "value");
    if (!key || !value)
        return tool_result_error(missing_param_error(
            "store", "key and value",
            R"(agent(resource: "memory", action: "store", key: "user/name", value: "Alice"))"));
    const auto services = c.tool.memory();
    if (!services) return tool_result_error("Memory store refused: the memory checks are not available in this run.");
    const std::string ns = store_namespace(c);
    std::string stored = *value;
    const auto kind = services->credential_kind(*value);
    if (kind) {
        if (auto w = keep_in_keyring(c.tool, *key, *value); !w) {
            log().warn("credential routing: keychain write failed", {{"kind", *kind}, {"key", *key}, {"error", w.error()}});
            return tool_result_error("Memory store refused: the value is credential-shaped (" + *kind +
                                     ") and the OS keychain write failed (" + w.error() +
                                     "), so it cannot be stored safely. Plaintext credentials are never written to "
                                     "memory. Tell the user the keychain write failed; do not retry with the same "
                                     "value.");
        }
        stored = "(stored in system keychain: " + std::string(kKeychainService) + "/" + *key + ")";
    } else if (auto rule = services->write_refusal(*key, *value)) {
        log().warn("memory store rejected by stage-0 guard", {{"rule", *rule}, {"key", *key}});
        return tool_result_error("Memory store rejected (" + *rule +
                                 "): this value is not a durable fact worth remembering (secrets, bare "
                                 "numbers/times/paths, and session mechanics are filtered). Store a self-contained "
                                 "1-2 sentence fact instead, or skip storing.");
    }
    log().debug("memory store attempt",
                {{"namespace", ns}, {"key", *key}, {"value_len", stored.size()}, {"user_id", c.owner}});
    if (auto r = db::upsert_memory(c.store, ns, *key, stored, std::nullopt, std::nullopt, c.owner); !r)
        return tool_result_error("Failed to store memory [" + ns + "] " + *key + ": " + r.error().to_string() +
                                 ". Do not retry immediately — this is a database error, not a parameter issue.");
    auto back = db::get_memory_by_key(c.store, ns, *key, c.owner);
    if (!back) {
        log().warn("memory store verify read failed", {{"key", *key}, {"error", back.error().to_string()}});
    } else if (!*back) {
        auto count = db::count_memories(c.store);
        const std::int64_t total = count ? *count : -1;
        log().warn("memory store: upsert OK but cross-connection verify found NOTHING",
                   {{"namespace", ns}, {"key", *key}, {"user_id", c.owner}, {"total_memories", total}});
        return tool_result_error(fmt::format(
            "Memory store failed: data not persisted (wrote to [{}] {} but read-back returned nothing). Total "
            "memories in DB: {}. This may indicate FTS trigger corruption — try restarting the server.",
            ns, *key, total));
    } else {
        log().debug("memory store verified on separate connection",
                    {{"key", *key}, {"stored_value_len", (*back)->value.size()}});
    }
    services->stored(ns, *key, c.owner);
    std::string answer = "Stored memory: [" + ns + "] " + *key + " = " + stored;
    if (kind)
        answer += ". The value was credential-shaped (" + *kind +
                  "), so the secret was saved to the OS keychain (service \"orvo-memory\", account \"" + *key +
                  "\") — not plaintext in memory. Tell the user where it lives. Retrieve later with os(resource: "
                  "\"keychain\", action: \"get\", service: \"orvo-memory\", account: \"" + *key + "\").";
    return tool_result_ok(std::move(answer));
}

ToolResult recall(const Call& c) {
    auto key = nonempty_input_text(c.input, "key");
    if (!key)
        return tool_result_error(
            missing_param_error("recall", "key", R"(agent(resource: "memory", action: "recall", key: "user/name"))"));
    const std::string ns = text(c.input, "namespace").value_or(std::string(kDefaultNamespace));
    log().debug("memory recall attempt", {{"namespace", ns}, {"key", *key}, {"user_id", c.owner}});
    auto own = db::get_memory_by_key(c.store, ns, *key, c.owner);
    if (!own)
        return tool_result_error("Failed to recall memory [" + ns + "] " + *key + ": " + own.error().to_string() +
                                 ". Do not retry — this is a database error.");
    if (*own) {
        core::warn_if_failed(log(), "failed to count a memory access",
                             db::touch_memory_by_key(c.store, ns, *key, c.owner));
        return tool_result_ok(recall_line(**own));
    }
    // The nearest scope the owner lies under, then any namespace of those
    // scopes; another owner's rows are never read.
    if (auto up = db::find_memory_in_owner_chain(c.store, ns, *key, c.owner); up && *up) {
        log().warn("memory found under ancestor scope — returning",
                   {{"namespace", ns}, {"key", *key}, {"expected_user_id", c.owner}, {"actual_user_id", (*up)->user_id}});
        core::warn_if_failed(log(), "failed to count a memory access",
                             db::touch_memory_by_key(c.store, ns, *key, (*up)->user_id));
        return tool_result_ok(recall_line(**up));
    }
    if (auto any = db::find_memory_in_owner_chain(c.store, std::nullopt, *key, c.owner); any && *any) {
        log().warn("memory found in different namespace",
                   {{"expected_namespace", ns}, {"actual_namespace", (*any)->namespace_}, {"key", *key}});
        return tool_result_ok(recall_line(**any));
    }
    log().warn("memory not found in any readable scope", {{"namespace", ns}, {"key", *key}, {"user_id", c.owner}});
    return tool_result_ok("No memory found for key: " + *key);
}

ToolResult search(const Call& c) {
    auto query = nonempty_input_text(c.input, "query");
    if (!query)
        return tool_result_error(missing_param_error(
            "search", "query", R"(agent(resource: "memory", action: "search", query: "project deadlines"))"));
    const std::int64_t limit = input_limit(c.input, kSearchLimit);
    if (const auto services = c.tool.memory()) {
        auto hits = services->search(*query, c.owner, limit);
        if (!hits.empty()) {
            std::string out = fmt::format("Found {} memories:\n", hits.size());
            for (std::size_t i = 0; i < hits.size(); ++i)
                out += fmt::format("{}- [{}] {}: {} (score: {:.2f})", i ? "\n" : "", hits[i].namespace_, hits[i].key,
                                   hits[i].value, hits[i].score);
            return tool_result_ok(std::move(out));
        }
    }
    auto rows = db::search_memories_text(c.store, c.owner, *query, limit);
    if (!rows)
        return tool_result_error("Memory search failed: " + rows.error().to_string() +
                                 ". Do not retry — this is a database error. Try a different query or use action: "
                                 "\"list\" instead.");
    if (rows->empty()) return tool_result_ok("No memories found matching: " + *query);
    return tool_result_ok(fmt::format("Found {} memories:\n{}", rows->size(), rows_text(*rows)));
}

ToolResult list(const Call& c) {
    const std::string ns = nonempty_input_text(c.input, "namespace").value_or("tacit/");
    auto rows = db::list_memories_by_namespace(c.store, c.owner, ns, input_limit(c.input, kListLimit));
    if (!rows) return tool_result_error("Failed to list memories: " + rows.error().to_string());
    if (rows->empty()) return tool_result_ok("No memories stored.");
    return tool_result_ok(fmt::format("{} memories:\n{}", rows->size(), rows_text(*rows)));
}

ToolResult remove(const Call& c) {
    auto key = nonempty_input_text(c.input, "key");
    if (!key)
        return tool_result_error(
            missing_param_error("delete", "key", R"(agent(resource: "memory", action: "delete", key: "user/name"))"));
    const std::string ns = text(c.input, "namespace").value_or(std::string(kDefaultNamespace));
    auto n = db::delete_memory_by_key(c.store, ns, *key, c.owner);
    if (!n) return tool_result_error("Failed to delete: " + n.error().to_string());
    if (*n == 0) return tool_result_ok("No memory found with key: " + *key);
    if (const auto services = c.tool.memory()) services->forgotten(c.owner);
    return tool_result_ok(fmt::format("Deleted {} memory entries for key: {}", *n, *key));
}

ToolResult clear(const Call& c) {
    auto ns = nonempty_input_text(c.input, "namespace");
    if (!ns)
        return tool_result_error(missing_param_error(
            "clear", "namespace", R"(agent(resource: "memory", action: "clear", namespace: "tacit/general"))"));
    auto n = db::delete_memories_by_namespace(c.store, *ns, c.owner);
    if (!n) return tool_result_error("Failed to clear: " + n.error().to_string());
    if (*n > 0)
        if (const auto services = c.tool.memory()) services->forgotten(c.owner);
    return tool_result_ok(fmt::format("Cleared {} memories in namespace: {}", *n, *ns));
}

}  // namespace

ToolResult handle_memory_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string action = text(input, "action").value_or("");
    const bool writes = action == "store" || action == "save" || action == "delete" || action == "clear";
    if (writes && ctx.missing_context)
        return tool_result_error(
            "Memory writes are disabled for this run: this agent has context-isolated memory and no conversation "
            "context could be derived. Reads (recall, search, list) remain available.");
    const bool known = writes || action == "recall" || action == "search" || action == "list";
    if (!known)
        return tool_result_error("Unknown memory action: " + action +
                                 ". Available: store, recall, search, list, delete, clear");
    if (!tool.store()) return tool_result_error("Memory storage not available");
    const Call c{tool, *tool.store(), input, ctx.memory_owner_id.empty() ? ctx.user_id : ctx.memory_owner_id, ctx};
    if (action == "store" || action == "save") return store(c);
    if (action == "recall") return recall(c);
    if (action == "search") return search(c);
    if (action == "list") return list(c);
    if (action == "delete") return remove(c);
    return clear(c);
}

}  // namespace orvo::tools
