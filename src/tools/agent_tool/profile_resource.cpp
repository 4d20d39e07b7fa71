// The profile resource of the `agent` tool: the assistant's identity as a
// cloud bot (its id, model and plan), renaming it and setting its role, and
// opening the account's billing page. A named agent's rename changes only
// its own row; the main identity and the cloud bot are the assistant's.
#include <thread>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "core/log.h"
#include "core/process.h"
#include "db/agent_queries.h"
#include "db/profile_queries.h"
#include "net/url.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

const core::Logger& log() { return agent_tool_log(); }

constexpr std::string_view kNoRetry = ". Do not retry \xE2\x80\x94 this is a database error.";

std::expected<json, std::string> cloud_json(const comm::CloudClient& client, std::string_view method,
                                            std::string_view path) {
    auto body = comm::cloud_send(client, method, path);
    if (!body) return std::unexpected(body.error());
    json value = json::parse(*body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(comm::decode_failure("not JSON"));
    return value;
}

ToolResult get(const comm::CloudClient& client, const ToolContext& ctx) {
    std::string text = "Bot ID: " + client.bot_id() + "\n";
    if (!ctx.model.empty()) text += "Model: " + ctx.model + "\n";
    auto plan = cloud_json(client, "GET", "/api/v1/billing/subscription");
    if (!plan) return tool_result_ok(text + "(plan unavailable: " + plan.error() + ")");
    if (plan->is_object())
        if (auto it = plan->find("plan"); it != plan->end() && it->is_string())
            text += "Plan: " + it->get<std::string>() + "\n";
    return tool_result_ok(text + "Subscription: " + plan->dump());
}

ToolResult update(const AgentTool& tool, const comm::CloudClient& client, const json& input, const ToolContext& ctx) {
    const auto name = nonempty_input_text(input, "name");
    const auto role = nonempty_input_text(input, "role");
    if (!name && !role)
        return tool_result_error(missing_param_error(
            "update", "name", R"(agent(resource: "profile", action: "update", name: "...", role: "..."))"));
    if (!tool.store()) return tool_result_error("Failed to update identity: no database" + std::string(kNoRetry));
    const db::Store& store = *tool.store();
    std::string agent_id = session_agent_id(ctx.session_key).value_or("");
    if (agent_id.empty()) agent_id = std::string(db::k_primary_agent_id);
    const bool assistant = agent_id == db::k_primary_agent_id;

    // The main identity is the assistant's; a named agent keeps to its row.
    if (assistant) {
        db::AgentProfilePatch patch;
        patch.name = name;
        patch.role = role;
        if (auto r = db::update_agent_profile(store, patch); !r)
            return tool_result_error("Failed to update identity: " + r.error().to_string() + std::string(kNoRetry));
    }
    auto row = db::get_agent(store, agent_id);
    if (!row) return tool_result_error("Failed to load agent record: " + row.error().to_string() + std::string(kNoRetry));
    if (!*row) {
        log().warn("profile update: no agents row to sync", {{"agent_id", agent_id}});
    } else {
        const db::AgentRow& a = **row;
        const std::string new_name = name.value_or(a.name);
        const std::string description = role.value_or(a.description);
        if (auto r = write_agent_texts(store, a, new_name, description, a.agent_md, a.frontmatter); !r)
            return tool_result_error("Failed to update agent record: " + r.error().to_string() + std::string(kNoRetry));
        if (const auto& events = tool.events())
            events("agent_updated", json{{"agentId", agent_id}, {"name", new_name}, {"description", description}});
    }
    if (assistant) {
        json body = json::object();
        if (name) body["name"] = *name;
        if (role) body["role"] = *role;
        if (auto r = comm::cloud_send(client, "PUT", "/api/v1/bots/" + client.bot_id(), body.dump()); !r)
            log().warn("cloud bot identity sync failed (local rename applied)", {{"error", r.error()}});
    }
    std::string text = "Updated identity";
    if (name) text += " \xE2\x80\x94 name is now '" + *name + "'";
    if (role) text += ", role: '" + *role + "'";
    return tool_result_ok(text + ". This takes effect in new conversations.");
}

// An https address only, handed to the desktop's opener as one argument,
// without a shell; its outcome is not awaited.
bool open_in_browser(const std::string& url) {
    auto parts = net::parse_url(url);
    if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
    std::thread([url] {
        core::ProcessOptions opts;
        opts.program = "xdg-open";
        opts.args = {url};
        opts.capture_stdout = false;
        opts.capture_stderr = false;
        opts.timeout = std::chrono::minutes(1);
        (void)core::run_process(opts);
    }).detach();
    return true;
}

ToolResult open_billing(const comm::CloudClient& client) {
    auto answer = cloud_json(client, "POST", "/api/v1/billing/portal");
    if (!answer) return tool_result_error("Failed to open billing: " + answer.error());
    if (answer->is_object())
        if (auto it = answer->find("portalUrl"); it != answer->end() && it->is_string()) {
            const std::string url = it->get<std::string>();
            if (open_in_browser(url)) return tool_result_ok("Opened billing portal: " + url);
        }
    return tool_result_error("Billing portal URL not available.");
}

}  // namespace

ToolResult handle_profile_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    if (!tool.store()) return tool_result_error("no bot_id configured \xE2\x80\x94 connect to OrvoAI first");
    auto client = comm::cloud_client_for_tools(*tool.store(), tool.cloud_api_url());
    if (!client) return tool_result_error(client.error());
    std::string action = "get";
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    if (action == "get") return get(**client, ctx);
    if (action == "update") return update(tool, **client, input, ctx);
    if (action == "open_billing") return open_billing(**client);
    return tool_result_error("Unknown profile action: " + action + ". Available: get, update, open_billing");
}

}  // namespace orvo::tools
