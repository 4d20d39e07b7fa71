#pragma once
// One deep-research run from a question to a cited report kept in the run's
// folder: scope, search and read every angle at once, rank the claims, have
// each tested by adversarial votes, synthesize, write the report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "tools/structured_runner.h"
#include "tools/deep_research/progress.h"
#include "tools/deep_research/records.h"
#include "tools/deep_research/report.h"
#include "tools/deep_research/research_subagent.h"
#include "tools/deep_research/steps.h"

namespace orvo::tools::deep_research {

struct DeepResearchRequest {
    std::filesystem::path data_dir;
    std::string run_id;
    std::string question;
    std::optional<ScopeOut> plan;  // absent: the run scopes the question itself
    std::shared_ptr<StructuredRunner> runner;
    core::CancellationToken cancel;
    DepthPreset preset;
    ResearchEventsHandle events;  // absent: no events
    // Milliseconds since 1970; the system clock when empty.
    std::function<std::uint64_t()> clock_ms;
    StallWatch watch;
    HostResolver resolve_host;  // empty: the system resolver
};

// Past this many seconds after the start only the best 5 claims are verified.
inline constexpr std::uint64_t kVerifyGuardSecs = 2700;

// The report it wrote, or the error of the run folder (Storage), or
// "cancelled" (Cancelled).
ResearchResult<ResearchReport> run_deep_research(DeepResearchRequest request);

}  // namespace orvo::tools::deep_research
