/*
 * Turns the stored permission text of an integration into a settings block and back, and builds
 * from it the view the routes answer with. Reading is lenient, so a damaged entry costs that entry
 * alone, while an update is strict and rejects the whole request on the first bad value. Both
 * routes load the integration's row first, because the server key that leads to the tool
 * descriptions is made from its name.
 */
#include "mcp/tool_permissions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "db/integration_queries.h"
#include "mcp/tool_def.h"
#include "tools/registry.h"

namespace orvo::mcp {

namespace {

using nlohmann::json;
using types::CoreError;

}  // namespace

bool is_access_text(std::string_view text) { return text == "allow" || text == "ask" || text == "deny"; }

McpServerPermissions read_tool_permissions(const std::optional<std::string>& text) {
    McpServerPermissions p;
    if (!text) return p;
    auto parsed = core::parse_json(*text);
    if (!parsed || !parsed->is_object()) return p;
    // The type test must come before get, which throws on a value that is not a string.
    if (auto d = parsed->find("default"); d != parsed->end() && d->is_string() && is_access_text(d->get<std::string>()))
        p.default_access = d->get<std::string>();
    if (auto t = parsed->find("tools"); t != parsed->end() && t->is_object())
        for (auto it = t->begin(); it != t->end(); ++it)
            if (it.value().is_string() && is_access_text(it.value().get<std::string>()))
                p.tools[it.key()] = it.value().get<std::string>();
    if (auto k = parsed->find("known"); k != parsed->end() && k->is_array())
        for (const auto& n : *k)
            if (n.is_string()) p.known.push_back(n.get<std::string>());
    return p;
}

std::string write_tool_permissions(const McpServerPermissions& p) {
    json tools = json::object();
    for (const auto& [name, access] : p.tools) tools[name] = access;
    // The replace handler writes a substitute character for invalid UTF-8, where the default one
    // would throw.
    const auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
    // The outer object is joined by hand because a json object sorts its keys and would put
    // "known" before "tools".
    return "{\"default\":" + dump(json(p.default_access)) + ",\"tools\":" + dump(tools) + ",\"known\":" + dump(json(p.known)) + "}";
}

std::string tool_permission_lookup(const McpServerPermissions& p, std::string_view tool) {
    // A tool's own setting wins even when the tool is not among the known ones.
    if (auto it = p.tools.find(std::string(tool)); it != p.tools.end()) return it->second;
    if (std::find(p.known.begin(), p.known.end(), tool) != p.known.end()) return p.default_access;
    return "ask";
}

ToolPermissionsView tool_permissions_view(const tools::ToolRegistry* registry, const db::McpIntegration& row,
                                          const McpServerPermissions& p) {
    const std::string server = normalize_server_name(row.name);
    ToolPermissionsView view{.default_access = p.default_access};
    // The view follows the known tools, so a setting for a tool outside that list is stored but
    // not shown.
    for (const auto& name : p.known) {
        std::optional<std::string> description;
        if (registry) description = registry->definition_description(mcp_tool_name(server, name));
        if (description) description = std::string(server_description(*description, server));
        auto own = p.tools.find(name);
        view.tools.push_back({.name = name,
                              .description = std::move(description),
                              .effective = tool_permission_lookup(p, name),
                              .own_access = own == p.tools.end() ? std::nullopt : std::optional(own->second)});
    }
    return view;
}

types::Result<ToolPermissionsView> get_integration_tool_permissions(const db::Store& store,
                                                                    const tools::ToolRegistry* registry,
                                                                    std::string_view id) {
    auto row = db::get_mcp_integration(store, id);
    if (!row) return std::unexpected(row.error());
    // The outer result tells of a failed query, the inner one of an id without a row.
    if (!*row) return std::unexpected(CoreError::not_found());
    auto text = db::get_mcp_tool_permissions(store, id);
    if (!text) return std::unexpected(text.error());
    return tool_permissions_view(registry, **row, read_tool_permissions(*text));
}

types::Result<ToolPermissionsView> update_integration_tool_permissions(
    const db::Store& store, const tools::ToolRegistry* registry, std::string_view id, std::string_view default_access,
    const std::map<std::string, std::string>& tools) {
    auto row = db::get_mcp_integration(store, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    if (!is_access_text(default_access))
        return std::unexpected(CoreError::validation("invalid default '" + std::string(default_access) +
                                                     "' \u2014 expected allow, ask, or deny"));
    for (const auto& [name, access] : tools)
        if (!is_access_text(access))
            return std::unexpected(CoreError::validation("invalid access '" + access + "' for tool '" + name +
                                                         "' \u2014 expected allow, ask, or deny"));
    // The callback fills this, so the answer after a successful write shows exactly the block that
    // was written.
    McpServerPermissions updated;
    auto written = db::modify_mcp_tool_permissions(
        store, id, [&](const std::optional<std::string>& stored) -> types::Result<std::optional<std::string>> {
            // The block is read again from the text handed in during the modification, so the
            // known tools are those stored at that moment; the default and the settings are then
            // overwritten, and settings absent from the request disappear.
            updated = read_tool_permissions(stored);
            updated.default_access = std::string(default_access);
            updated.tools = tools;
            return write_tool_permissions(updated);
        });
    if (!written) return std::unexpected(written.error());
    return tool_permissions_view(registry, **row, updated);
}

}  // namespace orvo::mcp
