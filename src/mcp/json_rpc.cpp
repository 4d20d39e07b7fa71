/*
 * Sorts incoming JSON-RPC messages by shape and builds the outgoing texts. Raw text is parsed and
 * then classified; a caller that already holds a parsed value enters at the second step. For
 * progress, a token is written into the request's params, and a later notification counts only if
 * it carries the same token. No state is kept between calls, so matching answers and tokens to
 * requests is left to the caller.
 */
#include "mcp/json_rpc.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"

namespace orvo::mcp {

namespace {

// The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
// Newlines inside strings are escaped, so the text stays on one line.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

RpcMessage classify_rpc_message(const nlohmann::json& value) {
    if (!value.is_object()) return RpcInvalid{"not an object"};
    auto method = value.find("method");
    auto id = value.find("id");
    if (method != value.end()) {
        if (!method->is_string()) return RpcInvalid{"method is not a string"};
        if (id == value.end()) return RpcNotification{method->get<std::string>()};
        // An id that is present but null ends here as invalid; only a missing id makes a
        // notification.
        if (!id->is_string() && !id->is_number_integer() && !id->is_number_unsigned())
            return RpcInvalid{"request id is neither a string nor an integer"};
        return RpcServerRequest{core::JsonValue(*id), method->get<std::string>()};
    }
    if (!value.contains("result") && !value.contains("error")) return RpcInvalid{"neither result nor error"};
    if (id == value.end()) return RpcInvalid{"answer without id"};
    // is_number_integer() is true for unsigned values too, so the second test leaves just those
    // stored as signed, such as a parsed -3.
    if (id->is_number_integer() && !id->is_number_unsigned())
        return RpcResponse{id->get<std::int64_t>(), core::JsonValue(value)};
    // Parsed non-negative ids are stored unsigned. 9223372036854775807 still fits; one more would
    // turn negative in the cast and match the wrong request, so it falls through to invalid.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return RpcResponse{static_cast<std::int64_t>(id->get<std::uint64_t>()), core::JsonValue(value)};
    return RpcInvalid{"answer id is not an integer"};
}

RpcMessage read_rpc_message(std::string_view text) {
    auto parsed = core::parse_json(text);
    if (!parsed) return RpcInvalid{"not JSON: " + parsed.error().text(), RpcInvalid::Kind::NotJson};
    return classify_rpc_message(*parsed);
}

std::string rpc_request_text(std::int64_t id, std::string_view method, const nlohmann::json& params) {
    nlohmann::json v = {{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}};
    return dump(v);
}

std::string rpc_notification_text(std::string_view method, const nlohmann::json& params) {
    nlohmann::json v = {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}};
    return dump(v);
}

std::string rpc_empty_result_text(const nlohmann::json& id) {
    nlohmann::json v = {{"id", id}, {"jsonrpc", "2.0"}, {"result", nlohmann::json::object()}};
    return dump(v);
}

std::string rpc_method_not_found_text(const nlohmann::json& id) {
    nlohmann::json v = {{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", id}, {"jsonrpc", "2.0"}};
    return dump(v);
}

std::optional<std::string> rpc_error_message(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto e = answer.find("error");
    if (e == answer.end()) return std::nullopt;
    if (e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
    // Reached for "error": null, a bare string, or an object whose message is missing or not a
    // string: the answer still counts as failed.
    return std::string("unknown error");
}

nlohmann::json initialize_params() {
    return {{"capabilities", nlohmann::json::object()},
            {"clientInfo", {{"name", std::string(kClientName)}, {"version", std::string(kClientVersion)}}},
            {"protocolVersion", std::string(kProtocolVersion)}};
}

std::optional<std::int64_t> progress_token_of(const nlohmann::json& message) {
    // The null default compares unequal to the method name, so a message without a method is
    // turned away too.
    if (!message.is_object() || message.contains("id") ||
        message.value("method", nlohmann::json()) != "notifications/progress")
        return std::nullopt;
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return std::nullopt;
    auto token = params->find("progressToken");
    if (token == params->end() || !token->is_number_integer()) return std::nullopt;
    return token->get<std::int64_t>();
}

std::optional<McpProgress> read_progress(const nlohmann::json& message, std::int64_t token) {
    // An empty optional never equals a token. Passing this test also proves that "params" exists
    // and is an object, which the unchecked const lookup below relies on.
    if (progress_token_of(message) != token) return std::nullopt;
    const auto& params = message["params"];
    auto progress = params.find("progress");
    if (progress == params.end() || !progress->is_number()) return std::nullopt;
    McpProgress out;
    out.progress = progress->get<double>();
    // A total or message of the wrong type is left out without rejecting the progress value.
    if (auto total = params.find("total"); total != params.end() && total->is_number()) out.total = total->get<double>();
    if (auto text = params.find("message"); text != params.end() && text->is_string()) out.message = text->get<std::string>();
    return out;
}

nlohmann::json with_progress_token(nlohmann::json params, std::int64_t token) {
    if (!params.is_object()) params = nlohmann::json::object();
    // operator[] inserts null when "_meta" is absent, and the next line makes that an object. Null
    // params with token 7 become {"_meta":{"progressToken":7}}; other members of an existing
    // "_meta" object are kept.
    auto& meta = params["_meta"];
    if (!meta.is_object()) meta = nlohmann::json::object();
    meta["progressToken"] = token;
    return params;
}

}  // namespace orvo::mcp
