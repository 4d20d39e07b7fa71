#pragma once
// The ui, menu and dialog resources: elements of other programs' windows
// found by name or role over the accessibility bus and clicked, read or
// filled; their menu bars; their dialogs. Each answers the back end's text
// ("OK" when it prints nothing) or "Desktop error: {reason}".
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/accessibility.h"
#include "platform/desktop/desktop_backend.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

using ElementRunner = std::function<std::expected<std::string, platform::Error>(const platform::ElementRequest&)>;

ToolResult handle_ui(std::string_view action, const nlohmann::json& input, const ElementRunner& run);
ToolResult handle_menu(std::string_view action, const nlohmann::json& input, const ElementRunner& run);
// `dismiss` presses Escape on `desk`.
ToolResult handle_dialog(std::string_view action, const nlohmann::json& input, const ElementRunner& run,
                         platform::DesktopBackend& desk);

}  // namespace orvo::tools::desktop
