#include "tools/workflow_control/emit_tool.h"

#include <string>

#include <nlohmann/json.hpp>

#include "tools/error_hints.h"
#include "tools/tool_context.h"

namespace orvo::tools {

namespace {

class EmitTool final : public Tool {
public:
    EmitTool(ToolEventSender tx, std::uint32_t depth) : tx_(std::move(tx)), depth_(depth) {}

    std::string_view name() const override { return "emit"; }
    std::string description() const override {
        return "Emit an event that can trigger other workflows. Provide a source string (e.g. 'email.urgent') and "
               "optional payload object.";
    }
    nlohmann::json input_schema() const override {
        return {{"type", "object"},
                {"properties",
                 {{"source",
                   {{"type", "string"},
                    {"description", "Event source identifier, e.g. 'email.urgent' or 'lead.qualified'"}}},
                  {"payload", {{"type", "object"}, {"description", "Optional event payload data"}}}}},
                {"required", {"source"}}};
    }
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override {
        std::string source;
        if (input.is_object()) {
            auto it = input.find("source");
            if (it != input.end() && it->is_string()) source = it->get<std::string>();
        }
        if (source.empty())
            return tool_result_error(
                missing_param_error("emit", "source", "emit(source: \"my-workflow\", payload: {\"key\": \"value\"})"));
        nlohmann::json payload = nlohmann::json::object();
        if (auto it = input.find("payload"); it != input.end()) payload = *it;
        emit_tool_event(tx_, ToolEvent{source, ctx.session_key, std::move(payload), tool_event_now(), depth_});
        return tool_result_ok("Event emitted: " + source);
    }

private:
    ToolEventSender tx_;
    std::uint32_t depth_;
};

}  // namespace

std::shared_ptr<Tool> make_emit_tool(ToolEventSender tx, std::uint32_t depth) {
    return std::make_shared<EmitTool>(std::move(tx), depth);
}

}  // namespace orvo::tools
