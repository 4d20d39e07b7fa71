#pragma once
// The stages of the turn loop (agent/turn_loop.cpp keeps their order) and
// the state they share: each stage is a function over the parts of the
// run's state it touches, the current iteration and the run's inputs, and
// ends in one Outcome (stage_basics.h, with the budgets). RunState composes
// the core (run_core.h) and the parts declared beside their stages; the
// stages declared here still take the whole of it. Only the agent library
// includes this header.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/stages/adaptive_limit.h"
#include "agent/stages/answer.h"
#include "agent/stages/compaction.h"
#include "agent/stages/context.h"
#include "agent/stages/iteration.h"
#include "agent/stages/model_route.h"
#include "agent/stages/output_limit.h"
#include "agent/stages/prompt.h"
#include "agent/stages/provider_call_state.h"
#include "agent/stages/run_context.h"
#include "agent/stages/run_core.h"
#include "agent/stages/run_skills.h"
#include "agent/stages/stage_basics.h"
#include "agent/stages/tool_offer.h"
#include "agent/stages/tool_pass_state.h"
#include "agent/stages/turn_reminders.h"
#include "agent/turn_loop.h"

namespace orvo::agent::stages {

// The run's shared state: its core and the parts each stage keeps for the
// whole run, declared beside the stage.
struct RunState : RunCore, RunContextState, ProviderCallState, ToolPassState, ToolOfferState, OutputLimitState {};

// request.cpp: the session's messages and the request.
Outcome load_messages(RunState& st, Iteration& it, const RunInput& in);
Outcome build_request(RunState& st, Iteration& it, const RunInput& in);

// provider_call.cpp: the model-call permit, the call, the fallback order,
// the error classes and the waits before a retry.
Outcome call_provider(RunState& st, Iteration& it, const RunInput& in);
void rotate_after_stream_error(RunState& st, const RunInput& in);
// The waits before a retry of the failure `error` (its display text). A
// wait that would take the turn past the read limit plus the retry budget
// is not begun: the run ends naming that bound and the error. A `notice`
// (a broken stream's) goes out once the wait is begun.
Outcome wait_backoff(RunState& st, const RunInput& in, std::uint64_t occurrence, const std::string& error,
                     std::optional<StreamRetry> notice = std::nullopt);
Outcome wait_before_retry(RunState& st, const RunInput& in, std::chrono::milliseconds delay, const std::string& error,
                          std::optional<StreamRetry> notice = std::nullopt);
// A turn that got an answer: its waits and fault retry are cleared, and
// the partial answer of a cut stream is no longer its own.
void end_model_turn(RunState& st);
bool providers_replaced(const RunState& st, const RunInput& in);
Outcome retry_with_new_providers(RunState& st, const RunInput& in);

// stream.cpp: reading the answer's stream, passing it on as run events.
Outcome read_stream(RunState& st, Iteration& it, const RunInput& in);

// run_end.cpp: the steps after the last iteration.
void run_end(RunState& st, const RunInput& in);

}  // namespace orvo::agent::stages
