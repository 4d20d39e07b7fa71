#include "mcp/proxy_tool.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/time.h"
#include "db/integration_queries.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/mcp_call_rules.h"
#include "mcp/progress_relay.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::mcp_tool");
    return l;
}
const core::Logger& registry_log() {
    static const core::Logger l("orvo_tools::registry");
    return l;
}

std::string display_server_name(std::string name) {
    std::replace(name.begin(), name.end(), '_', '.');
    return name;
}

class McpTool : public tools::Tool {
public:
    explicit McpTool(std::shared_ptr<McpBridge> bridge) : bridge_(std::move(bridge)) {}
    std::string_view name() const override { return "mcp"; }
    const tools::CallRules& call_rules() const override { return mcp_call_rules(); }
    std::string description() const override {
        std::string d =
            "List connected MCP servers. Usage: mcp(action: \"list\").\n\nTo CALL a tool on a server, use that tool's own "
            "proxy tool named `mcp__<server>__<tool>` (e.g. `mcp__orvoloop__customer`). Discover the exact names and "
            "argument schemas with tool_search(query: \"<server or capability>\"), then call the proxy directly \u2014 its "
            "arguments match the server's real schema.\n\n";
        auto servers = bridge_->list_servers();
        if (servers.empty()) return d + "No MCP servers currently connected. Add servers in Connectors settings.\n";
        d += "Connected servers:\n";
        for (const auto& [server, tools] : servers) {
            d += "- " + display_server_name(server) + " \u2192 ";
            for (std::size_t i = 0; i < tools.size(); ++i) d += (i ? ", " : "") + tools[i];
            d += "\n";
        }
        return d;
    }
    nlohmann::json input_schema() const override {
        return {{"type", "object"},
                {"properties",
                 {{"action",
                   {{"type", "string"},
                    {"enum", {"list"}},
                    {"description",
                     "Only \"list\" \u2014 enumerate connected MCP servers. To call a tool, use its `mcp__<server>__<tool>` "
                     "proxy (find it with tool_search)."}}}}},
                {"additionalProperties", false}};
    }
    tools::ToolResult execute(const tools::ToolContext&, nlohmann::json) const override {
        auto servers = bridge_->list_servers();
        if (servers.empty()) return tools::tool_result_ok("No MCP servers connected. Add servers in Connectors settings.");
        std::string text = std::to_string(servers.size()) +
                           " connected MCP server(s). Discover a tool's schema with tool_search, then call its "
                           "mcp__<server>__<tool> proxy:\n";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            const auto& [server, tools] = servers[i];
            if (i) text += "\n";
            text += "- " + display_server_name(server) + " (" + std::to_string(tools.size()) + " tools): call via mcp__" +
                    server + "__<tool> (e.g. mcp__" + server + "__" + (tools.empty() ? "<tool>" : tools[0]) + ")";
        }
        return tools::tool_result_ok(std::move(text));
    }

private:
    std::shared_ptr<McpBridge> bridge_;
};

class McpProxyTool : public tools::Tool {
public:
    McpProxyTool(std::string name, std::string server_tool, std::string description, core::OptionalJson schema,
                 std::string integration_id, std::shared_ptr<IntegrationService> service)
        : name_(std::move(name)),
          server_tool_(std::move(server_tool)),
          description_(std::move(description)),
          schema_(std::move(schema)),
          integration_id_(std::move(integration_id)),
          service_(std::move(service)) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return description_; }
    nlohmann::json input_schema() const override {
        if (schema_.has_value()) return *schema_;
        return {{"properties", nlohmann::json::object()}, {"type", "object"}};
    }
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const nlohmann::json&) const override { return true; }
    std::optional<tools::McpOrigin> mcp_origin() const override { return tools::McpOrigin{integration_id_, server_tool_}; }

    tools::ToolResult execute(const tools::ToolContext& ctx, nlohmann::json input) const override {
        nlohmann::json args = coerce_json_string_arguments(schema_.has_value() ? *schema_ : nlohmann::json(), std::move(input));
        renew_if_due();
        const auto& bridge = service_->bridge();
        const ProgressSink progress = run_progress_sink(ctx.event_tx, name_);
        auto r = bridge->call_tool(integration_id_, server_tool_, args, ctx.cancel, progress);
        if (r) return result(*r);
        if (!r.error().is_unauthorized())
            return tools::tool_result_error("MCP call failed: " + r.error().to_string());
        log().info("MCP 401, attempting token refresh", {{"integration", integration_id_}});
        auto renewed = service_->refresh_mcp_token(integration_id_);
        if (!renewed) {
            core::warn_if_failed(
                log(), "failed to store MCP connection status",
                db::update_mcp_connection_status(*service_->store(), integration_id_, "needs_reauth", 0));
            return tools::tool_result_error("MCP authentication expired and refresh failed: " + renewed.error().text +
                                            ". Reconnect the integration in settings.");
        }
        bridge->client()->set_token(integration_id_, *renewed);
        auto again = bridge->call_tool(integration_id_, server_tool_, args, ctx.cancel, progress);
        if (again) return result(*again);
        return tools::tool_result_error("MCP call failed after token refresh: " + again.error().to_string());
    }

private:
    static tools::ToolResult result(const RenderedResult& r) {
        tools::ToolResult out;
        out.content = r.text;
        out.is_error = r.is_error;
        return out;
    }

    void renew_if_due() const {
        auto row = db::get_mcp_integration(*service_->store(), integration_id_);
        if (!row || !*row || (*row)->auth_type != "oauth") return;
        auto cred = db::get_mcp_credential(*service_->store(), integration_id_, "oauth_token");
        if (!cred || !*cred) return;
        const auto& c = **cred;
        auto now = std::max<std::int64_t>(0, core::now_unix());
        if (!c.expires_at || now < *c.expires_at - 60 || !c.refresh_token) return;
        log().info("MCP token expired, attempting refresh", {{"integration", integration_id_}});
        auto renewed = service_->refresh_mcp_token(integration_id_);
        if (renewed) {
            service_->bridge()->client()->set_token(integration_id_, *renewed);
            log().info("MCP token refreshed", {{"integration", integration_id_}});
        } else {
            log().warn("MCP token refresh failed", {{"integration", integration_id_}, {"error", renewed.error().text}});
        }
    }

    std::string name_, server_tool_, description_;
    core::OptionalJson schema_;
    std::string integration_id_;
    std::shared_ptr<IntegrationService> service_;
};

}  // namespace

nlohmann::json coerce_json_string_arguments(const nlohmann::json& schema, nlohmann::json arguments) {
    if (!schema.is_object() || !arguments.is_object() || arguments.empty()) return arguments;
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object() || props->empty()) return arguments;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!it.value().is_string()) continue;
        auto p = props->find(it.key());
        if (p == props->end() || !p->is_object()) continue;
        auto type = p->find("type");
        if (type == p->end()) continue;
        bool objects = false, arrays = false;
        if (type->is_string()) {
            objects = *type == "object";
            arrays = *type == "array";
        } else if (type->is_array()) {
            for (const auto& t : *type) {
                objects |= t == "object";
                arrays |= t == "array";
            }
        }
        if (!objects && !arrays) continue;
        auto parsed = core::parse_json(it.value().get_ref<const std::string&>());
        if (!parsed) continue;
        if ((parsed->is_object() && objects) || (parsed->is_array() && arrays)) it.value() = std::move(*parsed);
    }
    return arguments;
}

std::shared_ptr<tools::Tool> make_mcp_tool(std::shared_ptr<McpBridge> bridge) {
    return std::make_shared<McpTool>(std::move(bridge));
}

void RegistryRegistrar::register_mcp_proxy(std::string_view name, std::string_view server_tool_name,
                                           std::string_view description, core::OptionalJson input_schema,
                                           std::string_view integration_id) {
    auto registry = registry_.lock();
    auto service = service_.lock();
    if (!registry || !service) {
        registry_log().warn("cannot register MCP proxy: bridge not set", {{"tool", name}});
        return;
    }
    registry->register_deferred(std::make_shared<McpProxyTool>(std::string(name), std::string(server_tool_name),
                                                               std::string(description), std::move(input_schema),
                                                               std::string(integration_id), std::move(service)));
}

void RegistryRegistrar::unregister_mcp_proxy(std::string_view name) {
    if (auto registry = registry_.lock()) registry->unregister(name);
}

void RegistryRegistrar::servers_changed() {
    if (auto registry = registry_.lock()) registry->refresh_definition("mcp");
}

std::optional<std::string> synced_permissions(std::optional<std::string_view> stored,
                                              const std::vector<std::string>& tool_names) {
    nlohmann::json block = {{"default", "ask"}, {"known", nlohmann::json::array()}, {"tools", nlohmann::json::object()}};
    if (stored) {
        auto parsed = core::parse_json(*stored);
        if (parsed && parsed->is_object()) {
            if (auto d = parsed->find("default"); d != parsed->end() && d->is_string()) block["default"] = *d;
            if (auto k = parsed->find("known"); k != parsed->end() && k->is_array())
                for (const auto& n : *k)
                    if (n.is_string()) block["known"].push_back(n);
            if (auto t = parsed->find("tools"); t != parsed->end() && t->is_object())
                for (auto it = t->begin(); it != t->end(); ++it)
                    if (it.value().is_string()) block["tools"][it.key()] = it.value();
        }
    }
    // Sets, not scans: a server may list up to kMaxToolsPerServer tools, and
    // this runs inside the write transaction.
    const std::set<std::string> listed(tool_names.begin(), tool_names.end());
    std::set<std::string> known;
    for (const auto& n : block["known"]) known.insert(n.get<std::string>());
    const std::size_t stored_known = block["known"].size();
    auto& tools = block["tools"];
    bool changed = false;
    for (const auto& n : tool_names) {
        if (known.contains(n)) continue;
        if (block["default"] == "allow" && !tools.contains(n)) tools[n] = "ask";
        known.insert(n);
        changed = true;
    }
    std::vector<std::string> names;
    for (const auto& n : known)
        if (listed.contains(n)) names.push_back(n);
    changed |= names.size() != stored_known;
    for (auto it = tools.begin(); it != tools.end();) {
        if (!listed.contains(it.key())) {
            it = tools.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (!changed) return std::nullopt;
    block["known"] = names;  // sorted, as the set holds them
    return block.dump();
}

void RegistryRegistrar::sync_mcp_tool_permissions(std::string_view integration_id, const std::vector<std::string>& tool_names) {
    auto service = service_.lock();
    if (!service) {
        registry_log().warn("cannot sync MCP tool permissions: store not set", {{"integration", integration_id}});
        return;
    }
    // One read-modify-write transaction, like the permission routes' and the
    // remembered approvals'.
    auto w = db::modify_mcp_tool_permissions(
        *service->store(), integration_id,
        [&](const std::optional<std::string>& stored) -> types::Result<std::optional<std::string>> {
            return synced_permissions(stored ? std::optional<std::string_view>(*stored) : std::nullopt, tool_names);
        });
    if (!w)
        registry_log().warn("failed to persist MCP tool permissions after sync",
                            {{"integration", integration_id}, {"error", w.error().to_string()}});
}

}  // namespace orvo::mcp
