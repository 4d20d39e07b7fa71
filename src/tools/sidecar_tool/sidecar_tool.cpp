/*
 * Turns a tool call into one request to an app's sidecar and the answer into a tool result. The
 * tool hands its stored method and path template with the input to build_sidecar_call, which needs
 * no client, and sends what comes back only if that succeeded. Input fields named in the template
 * fill the path; the others become the query for GET, nothing for HEAD and DELETE, and the JSON
 * body for other methods.
 */
#include "tools/sidecar_tool/sidecar_tool.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "qapp/agent/agent_records.h"

namespace orvo::tools {
namespace {

using json = nlohmann::json;

bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Works byte by byte, so "é" (C3 A9 in UTF-8) becomes "%C3%A9". The unsigned char matters: a
// negative value would be invalid for isalnum and would index kHex out of range.
std::string percent_encode(std::string_view s, bool form) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (form && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A string comes without its JSON quotes, other values as compact JSON, so 5 gives "5" and true
// gives "true". The replace handler keeps dump from throwing on invalid UTF-8.
std::string value_text(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The names of the {name} segments of the template.
std::set<std::string> path_parameters(std::string_view path) {
    std::set<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const std::string_view seg = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        // A segment counts only when the braces enclose all of it: "/a/{id}/x" yields "id".
        if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') names.emplace(seg.substr(1, seg.size() - 2));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return names;
}

class SidecarTool final : public Tool {
public:
    // A missing or null input schema is replaced by one for an object without listed properties,
    // so the tool still has a schema to show.
    SidecarTool(const qapp::agent::AgentToolDef& def, std::shared_ptr<const SidecarClient> client)
        : name_(def.name), description_(def.description), method_(def.method), path_(def.path),
          schema_(def.input_schema && !def.input_schema->is_null()
                      ? *def.input_schema
                      : json{{"type", "object"}, {"properties", json::object()}}),
          client_(std::move(client)) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return description_; }
    json input_schema() const override { return schema_; }
    ToolResult execute(const ToolContext&, json input) const override {
        auto call = build_sidecar_call(method_, path_, input);
        if (!call) return tool_result_error("Failed to call sidecar: " + call.error());
        // Tested after the call is built, so a refused path parameter is reported even when there
        // is no client.
        if (!client_) return tool_result_error("Failed to call sidecar: the app's sidecar is not running");
        auto answer = client_->sidecar_request(call->method, call->path, call->query, call->body);
        if (!answer) return tool_result_error("Failed to call sidecar: " + answer.error());
        std::string text = core::to_utf8_lossy(answer->body);
        // Statuses below 400 count as success, redirects included; the error text keeps the
        // sidecar's body so the model can see the cause.
        if (answer->status >= 400)
            return tool_result_error("Sidecar returned HTTP " + std::to_string(answer->status) + ": " + text);
        return tool_result_ok(std::move(text));
    }

private:
    std::string name_;
    std::string description_;
    std::string method_;
    std::string path_;
    json schema_;
    std::shared_ptr<const SidecarClient> client_;
};

}  // namespace

std::expected<SidecarCall, std::string> build_sidecar_call(std::string_view method, std::string_view path_template,
                                                           const json& input) {
    SidecarCall call;
    call.method = std::string(method);
    std::transform(call.method.begin(), call.method.end(), call.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The sidecar reads a tool call's path as it reads a page's: decoded,
    // without the leading "/". A value therefore stays one segment only
    // while it holds no "/", and is never read again for placeholders.
    const auto params = path_parameters(path_template);
    std::string path;
    // Each round copies the literal text up to the next "{", adds the value and moves past the
    // "}": "/items/{id}/log" with id 7 grows from "/items/" to "/items/7" to "/items/7/log". An
    // unclosed "{" is copied as plain text.
    for (std::size_t at = 0; at < path_template.size();) {
        const auto open = path_template.find('{', at);
        const auto close = open == std::string_view::npos ? open : path_template.find('}', open);
        if (close == std::string_view::npos) {
            path += path_template.substr(at);
            break;
        }
        path += path_template.substr(at, open - at);
        const std::string name(path_template.substr(open + 1, close - open - 1));
        const json* value = nullptr;
        if (input.is_object())
            if (auto it = input.find(name); it != input.end()) value = &*it;
        // A placeholder the input has no field for stays in the path, braces included, and the
        // call goes on.
        if (!value) {
            path += path_template.substr(open, close - open + 1);
        } else {
            const std::string text = value_text(*value);
            if (text == "." || text == ".." || text.find('/') != std::string::npos || text.find('\0') != std::string::npos)
                return std::unexpected("invalid path parameter '" + text + "'");
            path += text;
        }
        at = close + 1;
    }
    // For an empty or all-slash path find_first_not_of gives npos, which min turns into the path's
    // size, so everything is erased.
    path.erase(0, std::min(path.find_first_not_of('/'), path.size()));
    call.path = std::move(path);
    if (call.method == "GET") {
        if (input.is_object()) {
            std::vector<std::string> pieces;
            for (const auto& [name, value] : input.items()) {
                if (value.is_null()) continue;
                if (path_template.find("{" + name + "}") != std::string_view::npos) continue;
                // Pieces follow the sorted key order of nlohmann's default object: q "a b" and n 2
                // give "n=2&q=a+b".
                pieces.push_back(percent_encode(name, true) + "=" + percent_encode(value_text(value), true));
            }
            for (std::size_t i = 0; i < pieces.size(); ++i) call.query += (i ? "&" : "") + pieces[i];
        }
    } else if (call.method != "HEAD" && call.method != "DELETE") {
        // Works on a copy, since the fields already used in the path are taken out and the input
        // is const.
        json body = input;
        if (body.is_object())
            for (const auto& name : params) body.erase(name);
        call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return call;
}

std::shared_ptr<Tool> make_sidecar_tool(const qapp::agent::AgentToolDef& def, std::shared_ptr<const SidecarClient> client) {
    return std::make_shared<SidecarTool>(def, std::move(client));
}

}  // namespace orvo::tools
