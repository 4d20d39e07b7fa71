#pragma once
// Runs one structured sub-agent with a stall watch and a cancellation
// token, and closes the session's browser tabs afterwards in every case.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "tools/structured_runner.h"
#include "tools/deep_research/records.h"

namespace orvo::tools::deep_research {

// How often the stall watch looks at the activity counter; a sub-agent that
// made no progress between two looks is abandoned.
struct StallWatch {
    std::chrono::milliseconds period{std::chrono::seconds(120)};
};

// The answer, or the runner's error (Failed), "cancelled" (Cancelled), or
// "sub-agent stalled: no activity for 120s" (Stalled). An abandoned sub-agent goes on
// in the background until the runner returns; its answer is dropped.
ResearchResult<nlohmann::json> run_research_subagent(const std::shared_ptr<StructuredRunner>& runner,
                                                     StructuredAgentRequest request,
                                                     const core::CancellationToken& cancel, StallWatch watch = {});

// The same, with the answer handed to `read` (a record reader); an answer
// that does not fit is "output deserialize failed: <reader's message>"
// (Unreadable).
ResearchResult<void> run_research_subagent_read(const std::shared_ptr<StructuredRunner>& runner,
                                                StructuredAgentRequest request, const core::CancellationToken& cancel,
                                                StallWatch watch,
                                                const std::function<ResearchResult<void>(const nlohmann::json&)>& read);

template <class T>
ResearchResult<T> run_research_subagent_as(const std::shared_ptr<StructuredRunner>& runner,
                                           StructuredAgentRequest request, const core::CancellationToken& cancel,
                                           StallWatch watch = {}) {
    T out{};
    auto status = run_research_subagent_read(runner, std::move(request), cancel, watch,
                                             [&out](const nlohmann::json& value) -> ResearchResult<void> {
                                                 auto record = read_answer<T>(value);
                                                 if (!record) return std::unexpected(std::move(record.error()));
                                                 out = std::move(*record);
                                                 return {};
                                             });
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
}

}  // namespace orvo::tools::deep_research
