#pragma once
// Runs a definition with connections as a graph: walks from the entry edges
// through condition, loop, wait, http and agent nodes, counting arrivals so
// that a join runs once all its ways in have arrived and passing skipped
// paths on. Branches of a fan-out are walked one after another in edge
// order; every one of them runs to its end, except that an exit, an
// approval suspension or a cancellation stops the branches not yet walked.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/activity_runner.h"

namespace orvo::workflow {

struct Activity;
struct WorkflowDef;

struct GraphRunInput {
    RunEnvironment env;  // env.resume_outputs is used for top-level nodes only
    std::vector<std::shared_ptr<tools::Tool>> tools;  // the run's tools, before narrowing
    std::shared_ptr<tools::Tool> emit_tool;           // may be null
    std::optional<std::string> emit_source;
    const ResumeState* resume = nullptr;
};

struct GraphOutcome {
    WorkflowResult<void> result;
    std::string output;  // result blocks of the activities with an output, in definition order
    std::uint32_t total_tokens = 0;
};

inline constexpr std::uint32_t graph_visit_cap = 10000;

GraphOutcome run_graph(const WorkflowDef& def, const GraphRunInput& input);

// Carries out the built-in activities of a run without connections, one at
// a time: each writes its own result row, as in a graph run. Conditions and
// loops see the outputs recorded before them.
class BuiltInRunner {
public:
    BuiltInRunner(const WorkflowDef& def, GraphRunInput input);
    ~BuiltInRunner();
    BuiltInRunner(const BuiltInRunner&) = delete;
    BuiltInRunner& operator=(const BuiltInRunner&) = delete;

    // The activity's output, or its error.
    WorkflowResult<std::string> run(const Activity& activity, std::string_view prior_results);
    // The output of a model activity that ran before the next built-in one.
    void record_output(const std::string& activity_id, std::string output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether an activity of this type is carried out by the engine itself
// ("condition", "loop", "wait", "http") rather than by a model.
bool is_built_in_kind(std::string_view type);

// Whether any activity of the definition is carried out by a model.
bool needs_model(const WorkflowDef& def);

}  // namespace orvo::workflow
