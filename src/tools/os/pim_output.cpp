// Reading the PIM helper's printed lines into the tool's result.
#include "tools/os/pim_helper.h"

namespace orvo::tools::os {

ToolResult pim_output_result(std::string_view printed, bool failed) {
    std::string text = trim_text(printed);
    if (text.starts_with("ERROR: ")) {
        std::string_view rest = text;
        while (rest.starts_with("ERROR: ")) rest.remove_prefix(7);
        return tool_result_error(std::string(rest));
    }
    if (!failed) return tool_result_ok(std::move(text));
    return tool_result_error(std::move(text));
}

}  // namespace orvo::tools::os
