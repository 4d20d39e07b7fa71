#pragma once
// The interface every tool implements, the definition offered to a model
// and the result of one call.
//
// Tool inputs and outputs are JSON values; the JSON members of
// ToolDefinition and ToolResult are held out of line (core/json_value.h).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/call_rules.h"

namespace orvo::tools {

struct ToolContext;

// The exclusive desktop resource a call needs.
enum class ResourceKind : std::uint8_t { Screen = 0, Browser = 1, None = 2 };

// "Screen", "Browser", "None" (the log form).
std::string_view resource_kind_name(ResourceKind kind);
// "screen", "browser" (the key of resource grants and permits); "" for None.
std::string_view resource_kind_key(ResourceKind kind);

// One tool as offered to a model.
struct ToolDefinition {
    std::string name;
    std::string description;
    core::JsonValue input_schema;

    bool operator==(const ToolDefinition&) const = default;
};

// What one tool call yields. A tool reports bad input and refusals through
// `content` with `is_error` set, never by throwing.
struct ToolResult {
    std::string content;
    std::optional<std::string> image_url;    // normally a data: URL
    core::OptionalJson data;                 // structured data for the caller
    std::optional<std::uint16_t> status_code;  // HTTP status of a web request
    bool is_error = false;
    bool terminal = false;                   // the run stops after this batch
    bool blocked = false;                    // the tool refused outright: a workflow activity ends Blocked
};

ToolResult tool_result_ok(std::string content);
// A refusal or bad-input answer: the text, the error flag, nothing else.
ToolResult tool_result_error(std::string content);

// (MCP integration id, the tool's name on its MCP server).
using McpOrigin = std::pair<std::string, std::string>;

// Tool objects are shared by every run and may be used from any thread.
// Operations name() to call_rules() are cheap, free of side effects and
// take no registry lock; execute() may block (it runs on the caller's task)
// and may be running several times at once.
class Tool {
public:
    virtual ~Tool() = default;

    // The registry key and the name models call; fixed for the object's life.
    virtual std::string_view name() const = 0;
    // The full description offered to models.
    virtual std::string description() const = 0;
    // The JSON Schema object of the input.
    virtual nlohmann::json input_schema() const = 0;

    // Declared hints; nothing in the program reads them (deferral is chosen
    // at registration).
    virtual bool deferred_hint() const { return false; }
    virtual bool external_effect_hint(const nlohmann::json& input) const {
        (void)input;
        return false;
    }

    // Screen and Browser calls take the process-wide permit of that resource.
    virtual ResourceKind resource_kind(const nlohmann::json& input) const {
        (void)input;
        return ResourceKind::None;
    }
    // Read-only calls of one turn may run side by side.
    virtual bool is_read_only(const nlohmann::json& input) const {
        (void)input;
        return false;
    }
    // Present only for the proxy of an MCP server's tool.
    virtual std::optional<McpOrigin> mcp_origin() const { return std::nullopt; }
    // The resource the call acts on, as the origin policy judges it: the
    // "resource" member when it is a text; a tool that resolves a resource
    // the call leaves out gives that one.
    virtual std::optional<std::string> call_resource(const nlohmann::json& input) const;
    // A time-out of the tool's own; callers fall back to theirs.
    virtual std::optional<std::chrono::milliseconds> timeout_for(const nlohmann::json& input) const {
        (void)input;
        return std::nullopt;
    }

    // The tool's own rules for the run loop (call keys, approvals, what a
    // result means); valid for the tool's life.
    virtual const CallRules& call_rules() const { return no_call_rules(); }

    // Runs the call. Cancellation arrives through the context's token.
    virtual ToolResult execute(const ToolContext& ctx, nlohmann::json input) const = 0;
};

}  // namespace orvo::tools
