#pragma once
// The turn loop of one run: set-up once, then iterations (load the session,
// build the request, call a provider, read its stream, store the answer)
// until a stage ends the run, then the run-end steps. The loop keeps the
// order; each stage is a function in agent/stages/ over the run's shared
// state, the iteration and the run's inputs, and the budgets and the shared
// state are declared in agent/stages/stage.h.
//
// Every stage ends in one outcome: go on with the next stage, start the next
// iteration, end the run (run-end steps follow), cancelled (return at once,
// no run-end step) or an error (return the text, no run-end step).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/run_events.h"
#include "agent/run_request.h"
#include "core/cancellation.h"

namespace orvo::agent {

// The spiral limit of the repetition guard, named in its stop text.
inline constexpr std::uint64_t spiral_limit = 8;

// Values fixed for the whole run; the loop never changes them: the caller's
// request as Runner::run resolved it (`channel` never empty,
// `max_iterations` never 0), and what the runner found for it.
struct RunInput {
    RunRequest request;
    RunEventSenderHandle events;
    std::string session_id;
    std::string resolved_model;
    std::string model_list_text;
    // The last iteration number the loop may run. Absent: max(max_iterations,
    // 200), the adaptive limit deciding about iterations past max_iterations.
    // Runs with a fixed budget (a fork) set it to their budget.
    std::optional<std::uint64_t> iteration_hard_cap;
    // A review pass: the only tools its calls may use; absent for every
    // other run.
    std::optional<std::set<std::string>> review_allowed_tools;
    // A review pass whose learned-skill writes wait for the owner.
    bool review_staged = false;
    RunnerServices services;
};

// Success also for a cancelled run; the error text is reported by the run
// task as "Agent error: " + text.
std::expected<void, std::string> run_agentic_loop(const RunInput& input);

// "text_response(stop_reason=None)" or
// "text_response(stop_reason=Some(\"end_turn\"))".
std::string text_response_exit_reason(const std::optional<std::string>& stop_reason);

// 500 ms (the base) doubled per occurrence up to 64 times the base, plus up
// to a quarter of that as jitter from the clock's nanoseconds.
std::chrono::milliseconds backoff_delay(std::uint64_t occurrence, std::chrono::milliseconds base);

// The retry budget of one model turn: the longest waits of the ten
// transient retries together (about 199 s for the 500 ms base). What one
// turn may wait in all, for answers and between attempts, is the read limit
// plus this.
std::chrono::milliseconds retry_budget(std::chrono::milliseconds base);

}  // namespace orvo::agent
