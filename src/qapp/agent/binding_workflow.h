#pragma once
// The workflow definition made from a workflow binding: the text the
// workflow engine's reader (parse_workflow_definition) takes.
#include <string>
#include <string_view>

#include "qapp/agent/agent_records.h"

namespace orvo::qapp::agent {

// One compact JSON object, every object's members in byte order of their
// names: version "1.0", id and name `binding_name`, the inputs (each
// {"default": value, "type": "string"}), the activities, connections and
// budget, and empty dependencies. The trigger, description and emit leave
// no trace. Nothing is checked or filled in here: an activity with neither
// an intent nor steps is written as it is, and the engine's reader refuses
// it ("activity 'a' requires an intent or steps"), so such a binding never
// starts a run.
std::string binding_to_workflow_json(const WorkflowBinding& binding, std::string_view binding_name);

}  // namespace orvo::qapp::agent
