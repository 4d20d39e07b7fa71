#include "tools/workflow_control/exit_tool.h"

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::tools {

namespace {

class ExitTool final : public Tool {
public:
    std::string_view name() const override { return "exit"; }
    std::string description() const override {
        return "Abandon the ENTIRE workflow run — every remaining step and activity is skipped, including later steps "
               "that store, send, or record things. Call this ONLY when the whole workflow has nothing meaningful to "
               "do: no items found, condition not met, task inapplicable to this data. This is a clean stop, not an "
               "error.\n\nNEVER call exit to mark a step or activity as finished — completing a step is the normal "
               "flow, not an exit. To finish a step, simply respond with your result as text and the next step will "
               "run.\n\nExamples:\n  exit(reason: \"No urgent emails found\")\n  exit(reason: \"Nothing new since "
               "last check\")\n  exit(reason: \"Condition not met\")";
    }
    nlohmann::json input_schema() const override {
        return {{"type", "object"},
                {"properties",
                 {{"reason", {{"type", "string"}, {"description", "Why the workflow is exiting early"}}}}},
                {"required", {"reason"}}};
    }
    ToolResult execute(const ToolContext&, nlohmann::json input) const override {
        std::string reason = "workflow exited early";
        if (input.is_object()) {
            auto it = input.find("reason");
            if (it != input.end() && it->is_string()) reason = it->get<std::string>();
        }
        return tool_result_ok(std::string(workflow_exit_marker) + reason);
    }
};

}  // namespace

std::shared_ptr<Tool> make_exit_tool() { return std::make_shared<ExitTool>(); }

}  // namespace orvo::tools
