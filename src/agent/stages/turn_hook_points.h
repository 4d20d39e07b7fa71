#pragma once
// Where the run loop meets the plugin hooks, the user's stop request and
// the objective detection: each function is one call site in the loop.
#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "agent/turn_loop.h"

namespace orvo::agent::stages {

// Iteration head: "agent.should_continue" answering false ends the run
// (exit reason unchanged).
bool hook_requests_stop(RunCore& st, const RunInput& in);

// Before the answer is checked and stored: "message.post_receive" may
// replace its text.
void rewrite_received_answer(Iteration& it, const RunInput& in);

// After the assistant message is stored: "session.message_append".
void announce_stored_answer(const Iteration& it, const RunInput& in);

// After a text answer without tool calls: "agent.turn" with no calls.
void text_turn_hook(const RunCore& st, const RunInput& in);

// After the messages are loaded, before the model call: a stop phrase from
// the user sends the stop notice and ends the run; else Continue.
Outcome stop_on_user_request(RunCore& st, const Iteration& it, const RunInput& in);

// End of set-up: the detached objective detection for the session's latest
// user message, on the provider the run's calls go to first.
void start_objective_detection(const RunCore& st, const RunInput& in);

}  // namespace orvo::agent::stages
