/*
 * Provides a tool whose kind, read-only flag, origin and result come from public fields, so a test
 * can put it where a real tool is expected. Each execution is counted, then either handed to the
 * test's callback or answered with a fixed text.
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/registry.h"
#include "tools/tool.h"
#include "tools/tool_context.h"

namespace orvo::tools::test {

// A tool whose answers are set by the test.
class FakeTool : public Tool {
public:
    using Run = std::function<ToolResult(const ToolContext&, nlohmann::json)>;

    explicit FakeTool(std::string name, std::string description = "fake tool")
        : name_(std::move(name)), description_(std::move(description)) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return description_; }
    nlohmann::json input_schema() const override { return {{"type", "object"}}; }
    ResourceKind resource_kind(const nlohmann::json&) const override { return kind; }
    bool is_read_only(const nlohmann::json&) const override { return read_only; }
    std::optional<McpOrigin> mcp_origin() const override { return origin; }
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override {
        ++calls;
        // A callback takes over the whole answer and receives the input by move; last_input is
        // then left unchanged and is recorded only on the default path.
        if (run) return run(ctx, std::move(input));
        last_input = input;
        return tool_result_ok("ran " + name_);
    }

    ResourceKind kind = ResourceKind::None;
    bool read_only = false;
    std::optional<McpOrigin> origin;
    Run run;
    mutable int calls = 0;
    mutable nlohmann::json last_input;

private:
    std::string name_;
    std::string description_;
};

// Returns the concrete type, so the test can still set the fields and read the counters through
// its own pointer.
inline std::shared_ptr<FakeTool> fake(std::string name, std::string description = "fake tool") {
    return std::make_shared<FakeTool>(std::move(name), std::move(description));
}

}  // namespace orvo::tools::test
