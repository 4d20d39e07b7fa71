#pragma once
// The prompt stage (prompt.cpp): the run's static system prompt, built once
// in set-up, and the system text of every request with its cache
// breakpoints.
#include <string>

#include "agent/stages/iteration.h"
#include "agent/stages/run_context.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

std::string static_system_prompt(const RunCore& st, const RunInput& in);
// st.system_prompt: the static prompt for st.run_model, after the run's
// personality snippet.
void build_run_system_prompt(RunCore& st, const RunInput& in);
// The prompt's inputs from the run's database context and its agent's
// record: the memory context text, the agent's name, soul, rules, persona
// and declared sections, and the user's time zone.
void take_prompt_inputs_from_context(RunCore& st, const RunContextState& context);
void set_system_text(const RunCore& st, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
