#pragma once
// The model route (model_route.cpp): the model a turn of these messages
// goes to (the run's own when it names one; else, where the user routes
// models, the route of the messages; else the first provider's own model),
// each iteration's model (the static prompt is built again when it changes)
// and the report of a failed call of that model.
#include <string>
#include <vector>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

std::string resolve_turn_model(const RunInput& in, const std::vector<db::ChatMessage>& messages);
std::string turn_model_reference(RunCore& st, const Iteration& it, const RunInput& in);
void report_model_failure(const RunCore& st, const RunInput& in);

}  // namespace orvo::agent::stages
