#pragma once
// The workflow bindings of an agent's definition written into its
// agent_workflows rows: one row per binding, keyed by agent and binding
// name, replaced when it is there (its on/off switch and last firing kept).
#include <map>
#include <string>
#include <string_view>

#include "qapp/agent/agent_records.h"

namespace orvo::db {
class Store;
}  // namespace orvo::db

namespace orvo::server {

// Every binding in name order; a row that cannot be written is logged and
// the next binding follows. The trigger's fields are trigger_row_fields'; the
// description, inputs, activities and connections are stored only when not
// empty, the emit only when given.
void sync_agent_workflow_bindings(const db::Store& store, std::string_view agent_id,
                                  const std::map<std::string, qapp::agent::WorkflowBinding>& workflows);

// The rows made to follow the definition exactly, as after an edit of the
// agent's folder: its bindings written as above, the rows of bindings it no
// longer holds removed with their schedule rows, and the schedule rows of
// its active schedule bindings registered.
void replace_agent_workflow_bindings(const db::Store& store, std::string_view agent_id,
                                     const std::map<std::string, qapp::agent::WorkflowBinding>& workflows);

}  // namespace orvo::server
