#pragma once
// Where a binding run's inputs come from: the binding's defaults, the
// agent's saved input values over them, the caller's over both. Names
// beginning with "_" are the system's own members of a run (its event,
// its resume) and are taken from none of the three.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::qapp::agent {
struct WorkflowBinding;
}

namespace orvo::server {

// The run's inputs; `saved` is the agent's input values as JSON object
// text, `overlay` the caller's inputs (when an object).
nlohmann::json binding_inputs(const qapp::agent::WorkflowBinding& binding, std::string_view saved,
                              const nlohmann::json& overlay);

// Adds the members of the saved input values (JSON object text) missing from
// `inputs` (when an object), names beginning with "_" left out; anything
// that does not read changes nothing.
void fill_saved_inputs(nlohmann::json& inputs, std::string_view saved);

}  // namespace orvo::server
