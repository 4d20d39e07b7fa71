/*
 * Reads one JSON-RPC request from an HTTP body and writes the answer objects as text. Requests go
 * through a strict typed reader, while responses posted by a client are only recognised by their
 * shape. Answers are joined by hand from dumped pieces, because a default nlohmann object would
 * sort its members by name.
 */
#include "server/mcp_server/jsonrpc.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace orvo::server::mcp_server {

const core::JsonRecord<JsonRpcRequest>& json_record(core::JsonTag<JsonRpcRequest>) {
    using R = JsonRpcRequest;
    static const core::JsonRecord<R> record("JsonRpcRequest", {
                                                                  core::json_required("jsonrpc", &R::jsonrpc),
                                                                  core::json_required("method", &R::method),
                                                                  core::json_field("params", &R::params),
                                                                  core::json_field("id", &R::id),
                                                              });
    return record;
}

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Invalid UTF-8 is replaced; the default handler would throw, and tool output can end up in these
// answers.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Leaves the object open: the caller appends its own member and the closing brace.
std::string open_answer(const nlohmann::json& id) {
    std::string out = R"({"jsonrpc":"2.0")";
    if (!id.is_null()) out += ",\"id\":" + dump(id);
    return out;
}

}  // namespace

std::expected<JsonRpcRequest, std::string> parse_jsonrpc_request(std::string_view body) {
    std::size_t first = 0;
    while (first < body.size() && json_space(body[first])) ++first;
    // A request is an object; a batch (an array) or any other value is not
    // read as one.
    if (first < body.size() && body[first] != '{') {
        // Parsed first so that broken JSON is reported as such; only a well-formed value gets the
        // type message. `[1]` gives "invalid type: array, expected struct JsonRpcRequest".
        auto any = core::parse_json_strict(body);
        if (!any) return std::unexpected(any.error().text());
        return std::unexpected("invalid type: " + std::string(any->type_name()) +
                               ", expected struct JsonRpcRequest");
    }
    auto r = core::read_json<JsonRpcRequest>(body);
    if (!r) return std::unexpected(r.error().text());
    return std::move(*r);
}

bool is_jsonrpc_response(std::string_view body) {
    auto v = core::parse_json_strict(body);
    if (!v || !v->is_object() || v->contains("method") || !v->contains("id")) return false;
    // Exactly one of the two must be there; an object with both, or with neither, is no response.
    return v->contains("result") != v->contains("error");
}

std::string jsonrpc_result(const nlohmann::json& id, const nlohmann::json& result) {
    return open_answer(id) + ",\"result\":" + dump(result) + "}";
}

std::string jsonrpc_error(const nlohmann::json& id, std::int32_t code, std::string_view message) {
    return open_answer(id) + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" +
           dump(nlohmann::json(std::string(message))) + "}}";
}

}  // namespace orvo::server::mcp_server
