/*
 * Supplies the default resource lookup of a tool call, the fixed texts for resource kinds, and the
 * two shortcuts that build a plain result.
 */
#include "tools/tool.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {

// Input that is no object, or a member that is missing or no text, gives nullopt; an empty text is
// still returned as a resource.
std::optional<std::string> Tool::call_resource(const nlohmann::json& input) const {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find("resource");
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string_view resource_kind_name(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Screen: return "Screen";
        case ResourceKind::Browser: return "Browser";
        case ResourceKind::None: break;
    }
    return "None";
}

// These spellings must match the keys used in ToolContext::resource_grants, so they cannot change
// alone.
std::string_view resource_kind_key(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Screen: return "screen";
        case ResourceKind::Browser: return "browser";
        case ResourceKind::None: break;
    }
    return "";
}

ToolResult tool_result_ok(std::string content) {
    ToolResult r;
    r.content = std::move(content);
    return r;
}

ToolResult tool_result_error(std::string content) {
    ToolResult r;
    r.content = std::move(content);
    r.is_error = true;
    return r;
}

}  // namespace orvo::tools
