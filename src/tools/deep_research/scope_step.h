#pragma once
// Splits a research question into web-search angles through a structured
// sub-agent. Never fails: a failed, stalled or unreadable answer gives a
// one-angle plan that searches the question itself.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/structured_runner.h"
#include "tools/deep_research/research_subagent.h"
#include "tools/deep_research/records.h"

namespace orvo::tools::deep_research {

struct AngleBounds {
    std::uint64_t min = 3;
    std::uint64_t max = 6;
};

std::string scope_prompt(const std::string& question);
nlohmann::json scope_schema(AngleBounds bounds);
// The request the scope step sends; its tabs live under the run's key.
StructuredAgentRequest scope_request(const std::string& run_id, const std::string& question, AngleBounds bounds);

ScopeOut scope_question(const std::shared_ptr<StructuredRunner>& runner, const std::string& run_id,
                        const std::string& question, AngleBounds bounds, const core::CancellationToken& cancel,
                        StallWatch watch = {});

}  // namespace orvo::tools::deep_research
