#pragma once
// Runs one structured sub-agent with a stall watch and a cancellation
// token, and closes the session's browser tabs afterwards in every case.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "tools/agent_tool/structured_runner.h"

namespace orvo::tools::deep_research {

// How often the stall watch looks at the activity counter; a sub-agent that
// made no progress between two looks is abandoned.
struct StallWatch {
    std::chrono::milliseconds period{std::chrono::seconds(120)};
};

// The answer, or the runner's error, "cancelled", or
// "sub-agent stalled: no activity for 120s". An abandoned sub-agent goes on
// in the background until the runner returns; its answer is dropped.
std::expected<nlohmann::json, std::string> run_guarded_subagent(const std::shared_ptr<StructuredRunner>& runner,
                                                                StructuredAgentRequest request,
                                                                const core::CancellationToken& cancel,
                                                                StallWatch watch = {});

}  // namespace orvo::tools::deep_research
