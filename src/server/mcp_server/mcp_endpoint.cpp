#include "server/mcp_server/mcp_endpoint.h"

#include <nlohmann/json.hpp>

#include "agent/outside_tool_gate.h"
#include "agent/runner.h"
#include "config/mcp_api_key.h"
#include "core/log.h"
#include "server/app_state.h"
#include "server/mcp_server/jsonrpc.h"
#include "server/mcp_server/orvo_tool.h"
#include "server/router_parts.h"
#include "tools/registry.h"

namespace orvo::server::mcp_server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::mcp_server");
    return l;
}

json tool_call_result(std::string text, bool is_error) {
    return json{{"content", json::array({json{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", is_error}};
}

json initialize_result() {
    return json{{"capabilities", {{"tools", json::object()}}},
                {"protocolVersion", "2025-03-26"},
                {"serverInfo", {{"name", "orvo"}, {"version", std::string(kServerVersion)}}}};
}

json tools_list_result(const AppState& state) {
    json tools = json::array();
    if (state.tools) {
        for (const auto& def : state.tools->list_tool_definitions()) {
            tools.push_back(
                json{{"name", def.name}, {"description", def.description}, {"inputSchema", def.input_schema.get()}});
        }
    }
    tools.push_back(orvo_tool_definition());
    return json{{"tools", std::move(tools)}};
}

json call_registry_tool(const AppState& state, const std::string& name, const json& args) {
    log().info("MCP tool call", {{"tool", name}});
    if (!state.tools) return tool_call_result("TOOL ERROR: " + name + " does not exist.", true);
    agent::RunnerServices services;
    if (state.runner) services = state.runner->services();
    services.tool_registry = state.tools;
    if (state.store) services.store = state.store;
    const agent::RunRequest request = mcp_run_request(state);
    auto verdict = agent::gate_outside_tool_call(services, request, name, args);
    if (verdict.refusal) return tool_call_result(std::move(*verdict.refusal), true);
    auto result = tools::execute_tool(*state.tools, name, args, agent::outside_tool_context(request, verdict));
    return tool_call_result(std::move(result.content), result.is_error);
}

json call_tool(const AppState& state, const json& params, const json& id, std::string& error_answer) {
    std::string name;
    json args = json::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) args = *it;
    }
    if (name.empty()) {
        error_answer = jsonrpc_error(id, kInvalidParams, "Missing tool name");
        return nullptr;
    }
    if (name == "orvo") {
        log().info("MCP service tool call", {{"tool", "orvo"}});
        auto r = run_orvo_tool(state, args);
        return tool_call_result(std::move(r.text), r.is_error);
    }
    return call_registry_tool(state, name, args);
}

}  // namespace

std::pair<int, std::string> handle_mcp_request(const AppState& state, std::string_view body) {
    auto request = parse_jsonrpc_request(body);
    if (!request) return {200, jsonrpc_error(nullptr, kParseError, "Parse error: " + request.error())};
    const std::string& method = request->method;
    const json& id = request->id.get();
    log().info("MCP request", {{"method", method}});
    if (method == "initialize") return {200, jsonrpc_result(id, initialize_result())};
    if (method == "notifications/initialized") return {200, jsonrpc_result(id, json::object())};
    if (method == "tools/list") return {200, jsonrpc_result(id, tools_list_result(state))};
    if (method == "tools/call") {
        std::string error_answer;
        json result = call_tool(state, request->params.get(), id, error_answer);
        if (!error_answer.empty()) return {200, std::move(error_answer)};
        return {200, jsonrpc_result(id, result)};
    }
    log().warn("unknown MCP method", {{"method", method}});
    return {200, jsonrpc_error(id, kMethodNotFound, "Method not found: " + method)};
}

void install_mcp_endpoint(RouterParts& parts) {
    parts.mcp_api_key = config::process_mcp_api_key();
    parts.handle_mcp_request = [](AppState state, std::string body) { return handle_mcp_request(state, body); };
}

}  // namespace orvo::server::mcp_server
