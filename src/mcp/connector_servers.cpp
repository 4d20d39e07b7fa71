/*
 * Writes the servers of a connector's config as integration rows, matching rows the connector
 * already has by name, and then has the service sync. The settings are sealed before they are
 * stored. A new local server, or one whose launch settings changed, is switched off before the
 * sync, so the sync does not start it.
 */
#include "mcp/connector_servers.h"

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "db/integration_queries.h"
#include "mcp/integrations.h"

namespace orvo::mcp {
using json = nlohmann::json;

namespace {

// The parts of a local server's settings that decide what runs.
json launch_of(const std::optional<std::string>& metadata) {
    // Settings that are missing or not a JSON object give null, and an absent command or args
    // gives null in its place, so two results can be compared directly. Each env entry goes in
    // with its value: changing A=1 to A=2 counts as a change.
    if (!metadata) return nullptr;
    auto parsed = json::parse(*metadata, nullptr, false);
    if (!parsed.is_object()) return nullptr;
    json env_names = json::array();
    if (auto env = parsed.find("env"); env != parsed.end() && env->is_object())
        for (const auto& [key, value] : env->items()) env_names.push_back(json{{key, value}});
    return json{{"command", parsed.value("command", json())}, {"args", parsed.value("args", json())}, {"env", env_names}};
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Switched off first: if the status write then fails, the row is already disabled.
types::Result<void> hold_for_approval(const db::Store& store, const std::string& id) {
    if (auto r = db::update_mcp_integration(store, id, {.is_enabled = false}); !r) return r;
    return db::update_mcp_connection_status(store, id, kPendingApproval, 0);
}

}  // namespace

std::expected<std::size_t, std::string> add_connector_servers(IntegrationService& integrations,
                                                              const json& config, std::string_view connector_id) {
    const db::Store& store = *integrations.store();
    auto existing = db::list_mcp_integrations_by_artifact(store, connector_id);
    if (!existing) return std::unexpected(existing.error().to_string());
    std::size_t stored = 0;
    for (const auto& e : parse_mcp_config(config)) {
        std::optional<std::string> sealed;
        const db::McpIntegration* before = nullptr;
        for (const auto& row : *existing)
            if (row.name == e.name) before = &row;
        if (e.metadata) {
            // The stored settings go along so that a redacted value in the new config can keep the
            // secret stored under the same key.
            auto s = seal_metadata(*e.metadata, before ? view(before->metadata) : std::nullopt);
            if (!s) return std::unexpected("seal MCP settings: " + s.error().message);
            sealed = std::move(*s);
        }
        const bool local = e.server_type == "stdio";
        if (before) {
            // The stored row is sealed and the new entry is not, so the row is opened first;
            // comparing sealed text with plain text would report a change for unchanged settings.
            const bool changed = local && launch_of(open_metadata(before->metadata)) != launch_of(e.metadata);
            if (auto r = db::update_mcp_integration(
                    store, before->id,
                    {.server_url = view(e.server_url), .auth_type = e.auth_type, .metadata = view(sealed)});
                !r)
                return std::unexpected(r.error().to_string());
            if (changed)
                if (auto r = hold_for_approval(store, before->id); !r) return std::unexpected(r.error().to_string());
        } else {
            const std::string id = core::new_uuid_v4();
            auto r = db::create_mcp_integration(
                store, {id, e.name, e.server_type, view(e.server_url), e.auth_type, view(sealed), connector_id});
            if (!r) return std::unexpected(r.error().to_string());
            if (local)
                if (auto held = hold_for_approval(store, id); !held) return std::unexpected(held.error().to_string());
        }
        ++stored;
    }
    integrations.sync_mcp_integrations();
    return stored;
}

}  // namespace orvo::mcp
