#pragma once
// The graph check of a definition with connections: both ends of every
// connection exist, none is repeated, branch labels stand where the kinds
// need them, a loop's body is entered only through the loop, and the only
// cycles are loop bodies returning to their loop.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "workflow/error.h"

namespace orvo::workflow {

struct Connection;
struct WorkflowDef;

// The ids reachable from the targets of the loop's "Each item" connections,
// following connections of any label and never entering the loop itself or
// "__emit__".
std::unordered_set<std::string> collect_loop_body(const std::vector<Connection>& connections,
                                                  std::string_view loop_id);

// Success, or a Validation error with the first rule that failed.
WorkflowResult<void> validate_workflow_graph(const WorkflowDef& def);

}  // namespace orvo::workflow
