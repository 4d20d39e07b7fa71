#include "agent/approvals/approval_grants.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/entity_config_queries.h"
#include "db/integration_queries.h"
#include "db/profile_queries.h"
#include "tools/operations.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

// The stored text as a JSON object; anything else (no text, a list, not
// JSON) is the empty object.
json stored_object(const std::optional<std::string>& text) {
    if (!text) return json::object();
    auto v = json::parse(*text, nullptr, false);
    return v.is_object() ? v : json::object();
}

// True when the entity's own row switches the category off.
bool row_switches_off(const db::Store& store, const GrantEntity& entity, std::string_view category, json& permissions) {
    auto row = db::get_entity_config(store, entity.type, entity.id);
    if (!row || !*row || !(*row)->permissions) return false;
    permissions = stored_object((*row)->permissions);
    auto it = permissions.find(std::string(category));
    return it != permissions.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

types::Result<void> persist_capability_grant(const db::Store& store, std::string_view category,
                                             const std::optional<GrantEntity>& entity) {
    json permissions;
    if (entity && row_switches_off(store, *entity, category, permissions)) {
        permissions[std::string(category)] = true;
        auto r = db::update_entity_config(store, entity->type, entity->id, json{{"permissions", permissions.dump()}});
        if (!r) return std::unexpected(r.error());
        return {};
    }
    auto profile = db::get_user_profile(store);
    if (!profile) return std::unexpected(profile.error());
    permissions = stored_object(*profile ? (*profile)->tool_permissions : std::nullopt);
    permissions[std::string(category)] = true;
    return db::set_tool_permissions(store, permissions.dump());  // compact, keys in ascending order
}

types::Result<bool> persist_approved_command(const db::Store& store, std::string_view command) {
    auto key = tools::command_approval_prefix(command);
    if (!key) return false;
    auto list = db::get_approved_commands(store);
    if (!list) return std::unexpected(list.error());
    if (std::ranges::find(*list, key->pattern) != list->end()) return false;
    list->push_back(key->pattern);
    if (auto r = db::set_approved_commands(store, *list); !r) return std::unexpected(r.error());
    return true;
}

types::Result<void> persist_mcp_tool_grant(const db::Store& store, std::string_view integration_id,
                                           std::string_view tool) {
    // One read-modify-write transaction, like the permission routes' and the
    // MCP client's sync of known tools.
    return db::modify_mcp_tool_permissions(
        store, integration_id, [&](const std::optional<std::string>& text) -> types::Result<std::optional<std::string>> {
            json block = stored_object(text);
            json def = block.value("default", json("ask"));
            json tools = block.contains("tools") && block["tools"].is_object() ? block["tools"] : json::object();
            json known = block.contains("known") && block["known"].is_array() ? block["known"] : json::array();
            if (!def.is_string()) def = "ask";
            tools[std::string(tool)] = "allow";
            // Written in the record's field order: default, tools, known.
            return "{\"default\":" + def.dump() + ",\"tools\":" + tools.dump() + ",\"known\":" + known.dump() + "}";
        });
}

void remember_capability_grant(const db::Store& store, std::string_view session_id, std::string_view category,
                               const std::optional<GrantEntity>& entity) {
    if (auto r = persist_capability_grant(store, category, entity); !r)
        log().warn("failed to persist capability grant",
                   {{"session_id", session_id}, {"category", category}, {"error", r.error().to_string()}});
}

void remember_approved_command(const db::Store& store, std::string_view session_id, std::string_view command) {
    if (auto r = persist_approved_command(store, command); !r)
        log().warn("failed to persist approved command",
                   {{"session_id", session_id}, {"error", r.error().to_string()}});
}

void remember_mcp_tool_grant(const db::Store& store, std::string_view session_id, std::string_view integration_id,
                             std::string_view tool) {
    if (auto r = persist_mcp_tool_grant(store, integration_id, tool); !r)
        log().warn("failed to persist MCP tool grant",
                   {{"session_id", session_id}, {"tool", tool}, {"error", r.error().to_string()}});
}

}  // namespace orvo::agent
