#include "tools/plugin_tool/plugin_tool.h"

#include <set>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_api.h"
#include "comm/cloud/cloud_client.h"
#include "core/semver.h"
#include "core/utf8.h"
#include "db/plugin_queries.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/plugin_call_rules.h"
#include "tools/plugin_tool/plugin_description.h"
#include "tools/plugin_tool/plugin_docs.h"
#include "tools/plugin_tool/plugin_exec.h"
#include "tools/plugin_tool/plugin_input.h"
#include "tools/tool_context.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;

ToolResult list_action(const PluginToolState& state) {
    std::vector<std::string> lines;
    if (state.plugins) {
        std::set<std::string, std::less<>> seen;
        for (const auto& entry : qapp::list_plugins(*state.plugins)) {
            if (!seen.insert(entry.slug).second) continue;
            bool enabled = true;
            if (state.store) {
                auto row = db::get_plugin_by_slug(*state.store, entry.slug);
                if (row && *row && !(*row)->is_enabled) enabled = false;
            }
            lines.push_back("- " + entry.slug + " v" + core::to_string(entry.version) + " (" +
                            (enabled ? "enabled" : "disabled") + ", signature: " + entry.source + ")");
        }
    }
    if (lines.empty())
        return tool_result_ok("No plugins installed. Use plugin(action: \"discover\", query: \"<keyword>\") to find "
                              "plugins in the marketplace; install one with its PLUG-XXXX-XXXX code (this requires "
                              "your approval).");
    std::string text = std::to_string(lines.size()) + " installed plugin(s):\n";
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return tool_result_ok(std::move(text));
}

std::string text_member(const json& product, const char* name) {
    if (!product.is_object()) return {};
    auto it = product.find(name);
    return it != product.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ToolResult discover_action(const PluginInput& input, const PluginToolState& state) {
    if (!state.store) return tool_result_error("marketplace unavailable: no database");
    auto client = comm::cloud_client_for_tools(*state.store, state.cloud_api_url);
    if (!client) return tool_result_error("marketplace unavailable: " + client.error());
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    std::string_view q = input.query;
    const auto b = q.find_first_not_of(kBlank);
    q = b == std::string_view::npos ? std::string_view{} : q.substr(b, q.find_last_not_of(kBlank) - b + 1);
    std::string query = comm::marketplace_list_query(q.empty() ? std::nullopt : std::optional<std::string>(q),
                                                     std::nullopt, std::nullopt, 20);
    query += (query.empty() ? "?" : "&") + std::string("type=plugin");
    auto answer = comm::cloud_api_get(**client, "GET", "/api/v1/products" + query);
    if (!answer) return tool_result_error("marketplace search failed: " + answer.error());
    const json& doc = *answer;
    if (!doc.is_object() || !doc.contains("products") || !doc["products"].is_array()) {
        const std::string dumped = doc.dump(-1, ' ', false, json::error_handler_t::replace);
        return tool_result_error("marketplace search returned an unexpected shape (no `products` array): " +
                                 std::string(core::truncate_utf8_bytes(dumped, 200)));
    }
    const json& products = doc["products"];
    if (products.empty()) return tool_result_ok("No plugins found in the marketplace for that query.");
    std::string lines;
    for (std::size_t i = 0; i < products.size(); ++i) {
        const json& p = products[i];
        std::string name = text_member(p, "name");
        if (!(p.is_object() && p.contains("name") && p["name"].is_string())) name = "?";
        lines += (i ? "\n" : "") + ("- " + name + " (" + text_member(p, "slug") + ") — " +
                                    text_member(p, "description") + " [" + text_member(p, "code") + "]");
    }
    return tool_result_ok("Found " + std::to_string(products.size()) + " plugin(s):\n" + lines +
                          "\n\nTo install one, share its PLUG-XXXX-XXXX code with the user to approve (installs via "
                          "the marketplace code path).");
}

class PluginTool final : public Tool {
public:
    explicit PluginTool(PluginToolState state) : state_(std::move(state)) {}

    std::string_view name() const override { return plugin_tool_name; }
    std::string description() const override { return plugin_tool_description(state_); }
    json input_schema() const override { return plugin_input_schema(list_available_plugins(state_)); }
    bool external_effect_hint(const json& input) const override { return raw_plugin_action(input) == "exec"; }
    bool is_read_only(const json& input) const override {
        const auto action = raw_plugin_action(input);
        return action == "list" || action == "help" || action == "discover" || action == "events";
    }
    std::optional<std::chrono::milliseconds> timeout_for(const json& input) const override {
        return plugin_call_timeout(input, state_);
    }
    const CallRules& call_rules() const override { return plugin_call_rules(); }
    ToolResult execute(const ToolContext& ctx, json input) const override {
        return dispatch_plugin_call(input, state_, ctx);
    }

private:
    PluginToolState state_;
};

}  // namespace

std::chrono::milliseconds plugin_call_timeout(const json& args, const PluginToolState& state) {
    using namespace std::chrono;
    std::int64_t requested = 0;
    std::string slug;
    if (args.is_object()) {
        if (auto it = args.find("timeout"); it != args.end() && it->is_number_integer()) requested = it->get<std::int64_t>();
        if (auto it = args.find("resource"); it != args.end() && it->is_string()) slug = it->get<std::string>();
    }
    milliseconds wanted = requested > 0 ? duration_cast<milliseconds>(seconds(requested))
                                        : duration_cast<milliseconds>(kDefaultCommandTimeout);
    if (state.plugins) {
        auto runner = qapp::plugin_runner_new(slug, {}, state.plugins);
        runner.enforce_permissions = true;
        wanted = qapp::effective_plugin_timeout(runner, wanted);
    }
    return wanted + seconds(150);
}

ToolResult dispatch_plugin_call(const json& args, const PluginToolState& state, const ToolContext& ctx) {
    auto read = read_plugin_input(args);
    if (!read) return tool_result_error("invalid input: " + read.error());
    const PluginInput& in = *read;
    if (!in.operation.empty()) return run_typed_operation(in, state, ctx);
    const std::string& action = in.action;
    if (action == "exec" || action.empty()) {
        if (in.resource.empty())
            return tool_result_error("resource is required — set it to the plugin slug. Example: plugin(resource: "
                                     "\"gws\", action: \"exec\", command: \"gmail +triage\")");
        return exec_plugin_command(in, state, ctx);
    }
    if (action == "list") return list_action(state);
    if (action == "discover") return discover_action(in, state);
    if (action == "help") {
        if (in.resource.empty())
            return tool_result_error("resource is required (the plugin slug) for action: \"help\". Example: "
                                     "plugin(resource: \"gws\", action: \"help\")");
        if (!state.plugins) return plugin_help(qapp::PluginStore({}, {}, {}), in.resource, in.command);
        return plugin_help(*state.plugins, in.resource, in.command);
    }
    if (action == "events") {
        if (in.resource.empty()) return tool_result_error("resource is required (the plugin slug) for action: \"events\".");
        if (!state.plugins) return plugin_events(qapp::PluginStore({}, {}, {}), in.resource);
        return plugin_events(*state.plugins, in.resource);
    }
    if (action == "search" || action == "skills" || action == "services")
        return tool_result_error("action '" + action +
                                 "' was removed in v0.10.0. Use action: \"list\" to see installed plugins, \"discover\" "
                                 "to search the marketplace, or call commands directly with action: \"exec\".");
    return tool_result_error("Unknown action: '" + action + "'. Valid actions: list, discover, exec, events.");
}

std::shared_ptr<Tool> make_plugin_tool(PluginToolState state) { return std::make_shared<PluginTool>(std::move(state)); }

}  // namespace orvo::tools::plugin
