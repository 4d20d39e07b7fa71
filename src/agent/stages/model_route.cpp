// Which model each iteration goes to: the run's own when it names one,
// else the model the selector routes the session's messages to; and the
// failed calls reported back so that a failing model sits out.
#include "agent/stages/stage.h"

namespace orvo::agent::stages {

std::string run_model_reference(const RunInput& in) {
    if (!in.resolved_model.empty() || !in.services.models) return in.resolved_model;
    return in.services.models->route_task_model({});
}

std::string turn_model_reference(RunState& st, const Iteration& it, const RunInput& in) {
    if (!in.resolved_model.empty() || !in.services.models) {
        st.turn_model_ref = st.run_model;
    } else {
        st.turn_model_ref = in.services.models->route_task_model(it.messages);
    }
    return st.turn_model_ref;
}

void report_model_failure(const RunState& st, const RunInput& in) {
    if (!in.services.models || st.turn_model_ref.empty()) return;
    in.services.models->record_model_failure(st.turn_model_ref);
}

}  // namespace orvo::agent::stages
