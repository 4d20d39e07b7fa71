// Which model each iteration goes to, resolved once per iteration by one
// function that the prompt's identity line, its System Context and the
// request all read; and the failed calls reported back so that a failing
// model sits out.
#include "agent/stages/model_route.h"
#include "agent/stages/prompt.h"

#include <utility>

namespace orvo::agent::stages {

std::string resolve_turn_model(const RunInput& in, const std::vector<db::ChatMessage>& messages) {
    if (!in.resolved_model.empty()) return in.resolved_model;
    const bool routed = in.services.models && in.services.models->routing_configured();
    if (!routed && in.services.providers) {
        // A lone local or vendor profile is used with its own model; the
        // catalogue's routing defaults are for the gateway and for users
        // who set routing.
        auto providers = in.services.providers->snapshot();
        if (!providers.empty()) {
            if (std::string own = providers.front()->own_model(); !own.empty()) {
                return providers.front()->id() + "/" + own;
            }
        }
    }
    return in.services.models ? in.services.models->route_task_model(messages) : std::string();
}

std::string turn_model_reference(RunCore& st, const Iteration& it, const RunInput& in) {
    st.turn_model_ref = resolve_turn_model(in, it.messages);
    if (st.turn_model_ref != st.run_model) {
        // The static prompt names the model; it follows the route.
        st.run_model = st.turn_model_ref;
        build_run_system_prompt(st, in);
    }
    return st.turn_model_ref;
}

void report_model_failure(const RunCore& st, const RunInput& in) {
    if (!in.services.models || st.turn_model_ref.empty()) return;
    in.services.models->record_model_failure(st.turn_model_ref);
}

}  // namespace orvo::agent::stages
