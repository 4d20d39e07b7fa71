// The steps after the last iteration: the budget summary and the closing log.
#include "agent/stages/stage.h"

#include <utility>

#include "agent/memory/memory_debounce.h"
#include "agent/memory/personality.h"
#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "core/log_result.h"

namespace orvo::agent::stages {
namespace {

constexpr std::string_view budget_summary_prompt =
    "You've reached the maximum number of tool-calling iterations allowed. Please provide a final response "
    "summarizing what you've found and accomplished so far, without calling any more tools.";

void budget_summary(RunState& st, const RunInput& in);

// Every third qualifying run of a session schedules the debounced fact
// extraction of what the session said since the last one; the facts go to
// the run's memory owner, on the run's own provider unless side calls are
// routed, and are embedded when the run has an embedding provider.
void schedule_memory_extraction(const RunState& st, const RunInput& in) {
    (void)memory::post_run_extraction(run_memory(st, st, st, in));
}

}  // namespace

void run_end(RunState& st, const RunInput& in) {
    budget_summary(st, in);
    log().info("turn ended", {{"session_id", in.session_id},
                              {"exit_reason", st.exit_reason},
                              {"iterations", st.iteration},
                              {"max_iterations", in.request.max_iterations}});
    schedule_memory_extraction(st, in);
    // The style observations of the run's memory owner become its
    // personality directive, in the background.
    if (!st.memory_writes_disabled && !st.memory_owner_id.empty()) {
        memory::spawn_personality_synthesis(st.memory_owner_id, in.services.concurrency, in.services.providers,
                                            in.services.store);
    }
}

namespace {

void budget_summary(RunState& st, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    if (st.iteration < in.request.max_iterations) return;
    if (st.exit_reason.starts_with("text_response")) return;
    auto rows = get_session_messages(sessions, in.session_id);
    if (!rows || rows->empty() || rows->back().role != "tool") return;
    st.exit_reason = "max_iterations_reached(" + std::to_string(st.iteration) + "/" +
                      std::to_string(in.request.max_iterations) + ")";
    log().info("budget exhausted \xE2\x80\x94 requesting summary",
               {{"session_id", in.session_id}, {"exit_reason", st.exit_reason}});
    core::warn_if_failed(log(), "failed to store the message",
                         sessions.append_message(in.session_id, "user", std::string(budget_summary_prompt),
                                                 std::nullopt, std::nullopt, std::nullopt));
    // A handle of the first provider, not the list's lock, is held for
    // the stream, so a provider reload never waits on this summary.
    auto providers = in.services.providers->snapshot();
    if (providers.empty()) return;
    ai::ChatRequest r;
    auto again = get_session_messages(sessions, in.session_id);
    r.messages = stored_to_request_messages(again ? *again : std::vector<ChatMessage>{});
    r.system = st.system_prompt;
    r.static_system = st.system_prompt;
    r.model = st.selected_model;
    r.temperature = default_temperature;
    r.metadata = st.response_metadata;
    r.cancel = in.request.cancel_token.child();
    r.max_tokens = budget_summary_tokens;
    // Like every model call of the run, the summary holds a model-call permit.
    auto permit = in.services.concurrency->acquire_llm_permit(in.request.cancel_token);
    if (!permit) return;
    auto stream = providers.front()->stream(r);
    if (!stream) return;
    std::string summary;
    while (auto e = stream->recv()) {
        if (e->kind == ai::StreamEventKind::Error || e->kind == ai::StreamEventKind::Done) break;
        if (e->kind != ai::StreamEventKind::Text) continue;
        summary += e->text;
        forward(in, text_event(e->text));
    }
    if (!summary.empty()) {
        core::warn_if_failed(
            log(), "failed to store the message",
            sessions.append_message(in.session_id, "assistant", summary, std::nullopt, std::nullopt, std::nullopt));
    }
}

}  // namespace

}  // namespace orvo::agent::stages
