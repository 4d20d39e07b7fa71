/*
 * Serves MCP requests: handle_mcp_request lets answer_mcp_request check the protocol version, sort
 * out responses and notifications, and dispatch the method, then wraps the answer as an event
 * stream where the client takes nothing else. Tool calls split in call_tool between the built-in
 * "orvo" tool and the registry, whose tools must first pass the approval gate. Chats with an id
 * are entered in the shared running_calls under session and id, which is how a later
 * notifications/cancelled request finds and stops them.
 */
#include "server/mcp_server/mcp_endpoint.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/outside_tool_gate.h"
#include "agent/runner.h"
#include "config/mcp_api_key.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "server/mcp_server/jsonrpc.h"
#include "server/mcp_server/orvo_tool.h"
#include "server/mcp_server/running_calls.h"
#include "server/router_parts.h"
#include "tools/registry.h"

namespace orvo::server::mcp_server {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::mcp_server");
    return l;
}

// A tool's failure travels as a normal JSON-RPC result with isError set; the JSON-RPC error object
// is kept for requests that could not be dispatched.
json tool_call_result(std::string text, bool is_error) {
    return json{{"content", json::array({json{{"text", std::move(text)}, {"type", "text"}}})}, {"isError", is_error}};
}

json initialize_result() {
    // The version offered is fixed and does not depend on what the client asked for. The empty
    // object under "tools" announces the capability without any options.
    return json{{"capabilities", {{"tools", json::object()}}},
                {"protocolVersion", "2025-03-26"},
                {"serverInfo", {{"name", "orvo"}, {"version", std::string(kServerVersion)}}}};
}

json tools_list_result(const McpServerParts& state) {
    json tools = json::array();
    if (state.tools) {
        for (const auto& def : state.tools->list_tool_definitions()) {
            tools.push_back(
                json{{"name", def.name}, {"description", def.description}, {"inputSchema", def.input_schema.get()}});
        }
    }
    // Added outside the registry check, so "orvo" is listed last and is there even without a
    // registry.
    tools.push_back(orvo_tool_definition());
    return json{{"tools", std::move(tools)}};
}

json call_registry_tool(const McpServerParts& state, const std::string& name, const json& args) {
    log().info("MCP tool call", {{"tool", name}});
    if (!state.tools) return tool_call_result("TOOL ERROR: " + name + " does not exist.", true);
    agent::RunnerServices services;
    if (state.runner) services = state.runner->services();
    // The runner's own registry and store are overridden, so the gate judges the call against the
    // same registry that executes it below.
    services.tool_registry = state.tools;
    if (state.store) services.store = state.store;
    const agent::RunRequest request = mcp_run_request(state);
    // The gate has to come before execute_tool: a refusal ends the call here as a tool error, and
    // the verdict of a call let through also shapes the context the tool runs in.
    auto verdict = agent::gate_outside_tool_call(services, request, name, args);
    if (verdict.refusal) return tool_call_result(std::move(*verdict.refusal), true);
    auto result = tools::execute_tool(*state.tools, name, args, agent::outside_tool_context(request, verdict));
    return tool_call_result(std::move(result.content), result.is_error);
}

struct ToolCall {
    std::string name;
    json args = json::object();
};

// The tool name and arguments of "tools/call"; none without a usable name.
std::optional<ToolCall> read_tool_call(const json& params) {
    ToolCall call;
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) call.name = it->get<std::string>();
        // Absent arguments leave the default empty object, while a given value is taken as it is,
        // even null or an array; the tool has to cope with its type.
        if (auto it = params.find("arguments"); it != params.end()) call.args = *it;
    }
    if (call.name.empty()) return std::nullopt;
    return call;
}

json call_tool(const McpServerParts& state, const ToolCall& call, const OrvoCallControl& control) {
    // Matched before the registry is asked, so a registry tool named "orvo" could not be reached
    // from here.
    if (call.name == "orvo") {
        log().info("MCP service tool call", {{"tool", "orvo"}});
        auto r = run_orvo_tool(state, call.args, control);
        return tool_call_result(std::move(r.text), r.is_error);
    }
    return call_registry_tool(state, call.name, call.args);
}

bool is_chat(const ToolCall& call) {
    // The object check must come first, since json::value throws on any other type. An absent
    // member yields null, which equals neither text.
    return call.name == "orvo" && call.args.is_object() && call.args.value("action", json()) == "send" &&
           call.args.value("resource", json()) == "chat";
}

// The progress token the request asks for, when it is a text or an integer.
std::optional<json> progress_token(const json& params) {
    if (!params.is_object()) return std::nullopt;
    auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return std::nullopt;
    auto token = meta->find("progressToken");
    // A fraction such as 1.5, a null or an object counts as no token, and the chat is then
    // answered without progress.
    if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
    return *token;
}

bool accepts_event_stream(const net::Request& req) {
    return core::ascii_lowercase(req.headers.value_or("accept")).find("text/event-stream") != std::string::npos;
}

// One data line is enough because dumped JSON has its line breaks escaped; the blank line ends the
// event. Text with raw line breaks would split the message.
std::string sse_message(std::string_view json_text) { return "event: message\ndata: " + std::string(json_text) + "\n\n"; }

// A client that accepts only event streams gets each JSON answer as a
// stream of that one message.
bool accepts_only_event_stream(const net::Request& req) {
    const auto accept = core::ascii_lowercase(req.headers.value_or("accept"));
    // Any mention of JSON, directly or through a wildcard, keeps the plain answer, and so does a
    // missing Accept header.
    return accept.find("text/event-stream") != std::string::npos &&
           accept.find("application/json") == std::string::npos && accept.find("*/*") == std::string::npos &&
           accept.find("application/*") == std::string::npos;
}

net::Response as_event_stream(net::Response answer) {
    // A chat already streaming, an answer with a status other than 200 and an empty body stay as
    // they are, so 202 and 400 keep their meaning.
    if (answer.stream || answer.status != 200 || answer.body.empty()) return answer;
    return net::Response::sse(
        [message = sse_message(answer.body)](net::StreamWriter& out) { (void)out.write(message); });
}

std::optional<net::Response> protocol_version_refusal(const net::Request& req) {
    auto version = req.headers.get("mcp-protocol-version");
    // A request without the header passes; only a version that is named and not in the list is
    // refused.
    if (!version || std::ranges::find(kMcpProtocolVersions, *version) != kMcpProtocolVersions.end()) return std::nullopt;
    std::string supported;
    for (auto v : kMcpProtocolVersions) supported += (supported.empty() ? "" : ", ") + std::string(v);
    log().warn("MCP request with an unsupported protocol version",
               {{"version", std::string(core::truncate_utf8_chars(*version, 100))}});
    // The body has not been read at this point, so there is no id to give and the answer goes out
    // without one.
    return net::Response::json(400, jsonrpc_error(nullptr, kServerError,
                                                  "Bad Request: Unsupported protocol version: " +
                                                      std::string(core::truncate_utf8_chars(*version, 100)) +
                                                      " (supported versions: " + supported + ")"));
}

// The caller's session: the Mcp-Session-Id it was given at initialize, or
// empty for a caller that opened none.
std::string caller_session(const net::Request& req) { return std::string(req.headers.value_or("mcp-session-id")); }

// A chat answered as an event stream: progress while it runs, then the answer.
net::Response streamed_chat(const McpServerParts& state, std::string session, json id, ToolCall call, json token) {
    // Everything is captured by value, as the writer function may run after this function has
    // returned and its arguments are gone.
    return net::Response::sse([state, session = std::move(session), id = std::move(id), call = std::move(call),
                               token = std::move(token)](net::StreamWriter& out) {
        // Registered before the tool starts, so that a cancel request can find the chat for as
        // long as it runs.
        auto registration = running_calls().add(session, id);
        auto stop = registration.token();
        // A client that leaves and a cancel request both end in the same stop token. The handle is
        // kept in a local so that it lasts as long as the chat.
        auto gone = out.gone().on_cancel([stop] { stop.cancel(); });
        std::int64_t sent = 0;
        auto last = std::chrono::steady_clock::now();
        OrvoCallControl control{stop, [&] {
                                    const auto now = std::chrono::steady_clock::now();
                                    // Limits the notes to one per 2000 ms, counted from the start
                                    // of the chat. Callbacks at 0.5, 2.1, 3.0 and 4.2 s send notes
                                    // at 2.1 s (progress 1) and 4.2 s (progress 2); the others are
                                    // dropped.
                                    if (now - last < kProgressInterval) return;
                                    last = now;
                                    const json note = {{"jsonrpc", "2.0"},
                                                       {"method", "notifications/progress"},
                                                       {"params", {{"progress", ++sent}, {"progressToken", token}}}};
                                    // A failed write is taken as a lost client and stops the chat.
                                    if (!out.write(sse_message(note.dump()))) stop.cancel();
                                }};
        json result = call_tool(state, call, control);
        (void)out.write(sse_message(jsonrpc_result(id, result)));
    });
}

}  // namespace

// The order of the steps matters: the version is checked before the body is read, and a client's
// response is picked out before the request parser, which would report its missing method as a
// parse error.
static net::Response answer_mcp_request(const McpServerParts& state, const net::Request& req, std::string_view body) {
    if (auto refused = protocol_version_refusal(req)) return std::move(*refused);
    // A client's answer to a request of ours is taken; we send none that
    // waits on one, so there is nothing to match it with.
    if (is_jsonrpc_response(body)) return net::Response::empty(202);
    auto request = parse_jsonrpc_request(body);
    // Malformed input still gets HTTP 200, with the fault in the JSON-RPC error and no id, since
    // none could be read.
    if (!request) return net::Response::json(200, jsonrpc_error(nullptr, kParseError, "Parse error: " + request.error()));
    const std::string& method = request->method;
    const json& id = request->id.get();
    const json& params = request->params.get();
    log().info("MCP request", {{"method", method}});
    // Both conditions count: a "notifications/..." method sent with an id expects an answer and
    // falls through to the methods below.
    if (id.is_null() && method.starts_with("notifications/")) {
        if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
            // The cancel must carry the same session header and request id as the chat it means.
            // The contains check above is needed because indexing a const object by a missing key
            // is undefined.
            const auto stopped = running_calls().cancel(caller_session(req), params["requestId"]);
            log().info("MCP request cancelled", {{"running", stopped}});
        }
        return net::Response::empty(202);
    }
    if (method == "initialize") {
        // Each caller gets a session of its own, which keys its running calls.
        auto res = net::Response::json(200, jsonrpc_result(id, initialize_result()));
        res.headers.set("Mcp-Session-Id", core::random_hex(32));
        return res;
    }
    if (method == "notifications/initialized") return net::Response::json(200, jsonrpc_result(id, json::object()));
    if (method == "ping") return net::Response::json(200, jsonrpc_result(id, json::object()));
    if (method == "tools/list") return net::Response::json(200, jsonrpc_result(id, tools_list_result(state)));
    if (method == "tools/call") {
        auto call = read_tool_call(params);
        if (!call) return net::Response::json(200, jsonrpc_error(id, kInvalidParams, "Missing tool name"));
        // Only a chat with an id can be named by a cancel request; one without an id runs
        // unregistered through the plain call at the end.
        if (is_chat(*call) && !id.is_null()) {
            if (auto token = progress_token(params); token && accepts_event_stream(req))
                return streamed_chat(state, caller_session(req), id, std::move(*call), std::move(*token));
            // Kept in a local until the answer is built, so the chat can be cancelled throughout;
            // the empty second member means no progress callback.
            auto registration = running_calls().add(caller_session(req), id);
            return net::Response::json(200, jsonrpc_result(id, call_tool(state, *call, {registration.token(), {}})));
        }
        return net::Response::json(200, jsonrpc_result(id, call_tool(state, *call, {})));
    }
    log().warn("unknown MCP method", {{"method", method}});
    return net::Response::json(200, jsonrpc_error(id, kMethodNotFound, "Method not found: " + method));
}

net::Response handle_mcp_request(const McpServerParts& state, const net::Request& req, std::string_view body) {
    auto answer = answer_mcp_request(state, req, body);
    if (accepts_only_event_stream(req)) return as_event_stream(std::move(answer));
    return answer;
}

void install_mcp_endpoint(RouterParts& parts, McpServerParts server) {
    // The key is read once, at installation, and stored apart from the handler, which does no key
    // check itself.
    parts.mcp_api_key = config::process_mcp_api_key();
    parts.handle_mcp_request = [server = std::move(server)](const net::Request& req, std::string body) {
        return handle_mcp_request(server, req, body);
    };
}

}  // namespace orvo::server::mcp_server
