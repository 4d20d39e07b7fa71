#pragma once
// What the `agent` tool may see and stop of the runs under way: a caller
// sees its own runs and the runs they started (down to ten levels), and the
// main assistant ("main") sees every run. The server implements it over its
// run registry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tools/agent_tool/handle_slot.h"

namespace orvo::tools {

struct AgentRunView {
    std::string run_id;
    std::string entity_id;
    std::string entity_name;
    std::string origin;
    std::string current_tool;
    std::optional<std::string> parent_run_id;
    std::uint64_t elapsed_seconds = 0;
    std::uint32_t tool_calls = 0;
};

class RunRegistryAccess {
public:
    virtual ~RunRegistryAccess() = default;
    // The runs visible to `requester`, in the registry's order.
    virtual std::vector<AgentRunView> list_runs(const std::string& requester) const = 0;
    // True when the run was found and told to stop, false when there is no
    // such run; "Not authorized to cancel this run" when it is neither the
    // requester's nor started from one of its runs.
    virtual std::expected<bool, std::string> cancel_run(const std::string& run_id, const std::string& requester) const = 0;
};

class RunRegistrySlot : public HandleSlot<RunRegistryAccess> {};

}  // namespace orvo::tools
