#include "tools/desktop/spaces.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/desktop_spaces.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

ToolResult handle_space(std::string_view action, const nlohmann::json& input) {
    const std::int64_t index = read_integer(input, "index").value_or(0);
    if (action == "list") {
        auto spaces = platform::read_desktop_spaces();
        if (!spaces) return tool_result_error("Desktop error: " + spaces.error().message());
        std::string out;
        for (std::size_t i = 0; i < spaces->names.size(); ++i) {
            if (!out.empty()) out += '\n';
            const std::string& name = spaces->names[i];
            out += fmt::format("{}: {}{}", i + 1, name.empty() ? fmt::format("Desktop {}", i + 1) : name,
                               i == spaces->current ? " (current)" : "");
        }
        return tool_result_ok(out);
    }
    if (action == "switch") {
        if (index == 0)
            return tool_result_error(missing_param_error("switch", "index", "os(resource: \"space\", action: \"switch\", index: 2)"));
        if (index < 1 || index > 9) return tool_result_error("Space index must be 1-9");
        auto spaces = platform::read_desktop_spaces();
        if (!spaces) return tool_result_error("Desktop error: " + spaces.error().message());
        if (static_cast<std::size_t>(index) > spaces->names.size())
            return tool_result_error(fmt::format("Space {} does not exist ({} spaces)", index, spaces->names.size()));
        if (auto done = platform::show_desktop_space(static_cast<std::uint32_t>(index - 1)); !done)
            return tool_result_error("Desktop error: " + done.error().message());
        return tool_result_ok("OK");
    }
    if (action == "move_window") {
        if (index == 0)
            return tool_result_error(
                missing_param_error("move_window", "index", "os(resource: \"space\", action: \"move_window\", index: 2)"));
        return tool_result_error(
            "os(resource: \"space\", action: \"move_window\") is not available on this platform: moving windows between "
            "spaces is not offered");
    }
    return tool_result_error(fmt::format("Unknown space action '{}'. Use: list, switch, move_window", action));
}

}  // namespace orvo::tools::desktop
