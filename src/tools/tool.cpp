#include "tools/tool.h"

namespace orvo::tools {

std::string_view resource_kind_name(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Screen: return "Screen";
        case ResourceKind::Browser: return "Browser";
        case ResourceKind::None: break;
    }
    return "None";
}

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
