#pragma once
// What tool code (the research pipeline) asks of short structured
// sub-agents outside the run loop; agent/orchestration implements it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_value.h"
#include "tools/tool.h"

namespace orvo::agent {
struct RunEventSender;
}

namespace orvo::tools {

struct StructuredAgentRequest {
    std::string system;
    std::string prompt;
    std::vector<std::string> tools;  // names of registered tools it may call
    std::string session_key;         // its tool calls run under this key
    std::optional<std::uint32_t> max_iterations;
    core::JsonValue schema;
    // Ends its model calls and tool calls when cancelled.
    core::CancellationToken cancel;
};

class StructuredRunner {
public:
    virtual ~StructuredRunner() = default;
    // The answer fitting `schema`, or the error text.
    virtual std::expected<nlohmann::json, std::string> run_structured_agent(
        StructuredAgentRequest request, std::shared_ptr<std::atomic<std::uint64_t>> activity) = 0;
    virtual ToolResult call_tool(const std::string& session_key, const std::string& name, nlohmann::json input) = 0;
    virtual void close_session_tabs(const std::string& session_key) = 0;

    // Puts a sub-agent event ("start", "progress" or "complete"; `details`
    // join the frame, `payload` is a progress snapshot) on a run's event
    // stream, never waiting: on a full stream it is dropped. Runners
    // without one drop it.
    virtual void relay_subagent_event(const std::shared_ptr<agent::RunEventSender>& to, std::string_view kind,
                                      const nlohmann::json& details, const nlohmann::json* payload) {
        (void)to;
        (void)kind;
        (void)details;
        (void)payload;
    }
};

}  // namespace orvo::tools
