#pragma once
// What the run loop wraps around every tool call: one permit of the
// process-wide tool semaphore, the tool's time-out (300 s when it names
// none) and the execution itself.
//
// The permits are held by the waiting side. The tool body runs on its own
// pooled thread with a child cancellation token; at the time-out that token is
// cancelled, the tool permit and any screen or browser permit are freed at
// once, and whatever the body returns later is dropped.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "core/cancellation.h"
#include "core/semaphore.h"
#include "tools/tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::agent {

inline constexpr std::chrono::seconds kDefaultToolTimeout{300};

// One permit of the tool semaphore; nothing when `cancel` fires first.
std::optional<core::SemaphorePermit> acquire_tool_permit(core::Semaphore& tool_permits,
                                                         const core::CancellationToken& cancel);

// The time-out the tool registered exactly under `name` gives for the
// input; nothing for a name that is not registered.
std::optional<std::chrono::milliseconds> tool_timeout(const tools::ToolRegistry& registry, std::string_view name,
                                                      const nlohmann::json& input);

// Nothing without a map; true only when the map holds the category as false.
std::optional<bool> category_switched_off(const std::optional<std::map<std::string, bool>>& permissions,
                                          std::string_view category);

// "Tool '{name}' timed out after {seconds}s".
std::string tool_timed_out_text(std::string_view name, std::chrono::milliseconds timeout);

// Runs one call as the run loop does: permit, time-out, execute_tool. A
// cancelled run gives "Error: tool call cancelled".
tools::ToolResult run_tool_call(std::shared_ptr<const tools::ToolRegistry> registry, core::Semaphore& tool_permits,
                                std::string name, nlohmann::json input, const tools::ToolContext& ctx);

// The same with a tool permit of the process-wide controller; a tool
// without a time-out of its own gets `default_timeout`.
tools::ToolResult run_tool_call(std::shared_ptr<const tools::ToolRegistry> registry,
                                concurrency::ConcurrencyController& permits, std::string name, nlohmann::json input,
                                const tools::ToolContext& ctx,
                                std::chrono::milliseconds default_timeout = kDefaultToolTimeout);

}  // namespace orvo::agent
