#pragma once
// What tool code (the research pipeline) asks of short structured
// sub-agents outside the run loop; agent/orchestration implements it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/agent_tool/handle_slot.h"
#include "tools/tool.h"

namespace orvo::tools {

struct StructuredAgentRequest {
    std::string system;
    std::string prompt;
    std::vector<std::string> tools;  // names of registered tools it may call
    std::string session_key;         // its tool calls run under this key
    std::optional<std::uint32_t> max_iterations;
    core::JsonValue schema;
};

class StructuredRunner {
public:
    virtual ~StructuredRunner() = default;
    // The answer fitting `schema`, or the error text.
    virtual std::expected<nlohmann::json, std::string> run_structured_agent(
        StructuredAgentRequest request, std::shared_ptr<std::atomic<std::uint64_t>> activity) = 0;
    virtual ToolResult call_tool(const std::string& session_key, const std::string& name, nlohmann::json input) = 0;
    virtual void close_session_tabs(const std::string& session_key) = 0;
};

// Where the `agent` tool finds the runner once start-up has built it.
class StructuredRunnerSlot : public HandleSlot<StructuredRunner> {};

}  // namespace orvo::tools
