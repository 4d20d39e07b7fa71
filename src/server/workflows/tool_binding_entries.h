#pragma once
// The body of a change of a workflow's tool bindings, {"bindings": [...]}:
// each element an object with a string "interfaceName" and the tool code as
// a string "tool" (or, when that is no string, "toolCode"). The whole list
// is read before anything is changed; the first bad element refuses it.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/workflow_queries.h"
#include "server/workflows/workflow_error.h"

namespace orvo::server {

// The entries in body order, or the refusal ("bindings array required",
// "interfaceName required", "tool required"), of kind InvalidInput.
WorkflowResult<std::vector<db::ToolBindingEntry>> read_tool_binding_entries(const nlohmann::json& body);

}  // namespace orvo::server
