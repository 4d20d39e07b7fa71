/*
 * Drives one run: setup fills the shared RunState, then head decides whether the next iteration
 * may start and iterate calls the stages in a fixed order. Stages pass data on through that state
 * and a per-iteration object, and steer the loop by the Outcome they return. Only RunEnd leads to
 * the run-end steps; a cancel or an error returns at once.
 */
#include "agent/turn_loop.h"

#include <chrono>
#include <utility>

#include "agent/sessions/session_manager.h"
#include "agent/stages/stage.h"
#include "agent/stages/turn_hook_points.h"
#include "core/log.h"
#include "core/time.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using stages::Outcome;
using stages::log;

// The stages over their own parts of the run's state, called with the whole.
Outcome context_stage(stages::RunState& st, stages::Iteration& it, const RunInput& in) {
    return stages::prepare_context(st, it, in);
}
// Gives the stage the one signature that iteration_stages needs; st is passed once for each part
// of the state the stage takes.
Outcome compaction_stage(stages::RunState& st, stages::Iteration& it, const RunInput& in) {
    return stages::compact_history(st, st, st, it, in);
}
Outcome store_answer_stage(stages::RunState& st, stages::Iteration& it, const RunInput& in) {
    return stages::store_answer(st, it, in);
}
Outcome finish_turn_stage(stages::RunState& st, stages::Iteration& it, const RunInput& in) {
    return stages::finish_turn(st, st, it, in);
}
Outcome output_limit_stage(stages::RunState& st, stages::Iteration& it, const RunInput& in) {
    return stages::recover_output_limit(st, st, it, in);
}

// The stages of one iteration, in their order.
constexpr auto iteration_stages = {
    &stages::load_messages, &context_stage,        &compaction_stage,   &stages::build_request,
    &stages::call_provider, &stages::read_stream,  &store_answer_stage, &output_limit_stage,
    &finish_turn_stage};

// The order of a run: set-up, then iterations while the budgets allow,
// then the run-end steps.
class TurnLoop {
public:
    // Keeps a reference to the input, which must outlive the loop, and dereferences the session
    // manager, so services.sessions must not be null.
    explicit TurnLoop(const RunInput& input) : in_(input), sessions_(*input.services.sessions) {}

    std::expected<void, std::string> run() {
        setup();
        while (true) {
            Outcome o = head();
            if (o == Outcome::Continue) {
                // Fresh for each pass, so whatever must survive an iteration belongs in st_; it is
                // destroyed before the outcome is handled.
                stages::Iteration it;
                o = iterate(it);
            }
            switch (o) {
                case Outcome::Continue:
                case Outcome::NextIteration:
                    continue;
                case Outcome::RunEnd:
                    stages::run_end(st_, in_);
                    return {};
                case Outcome::Cancelled:
                    // A run that ends because its events have no receiver
                    // left was not stopped by anyone: its answer keeps no
                    // mark.
                    if (in_.request.cancel_token.is_cancelled()) mark_stopped();
                    return {};
                case Outcome::Error:
                    // A stage that returns Error has to fill st_.error first, as this text is all
                    // the caller gets.
                    return std::unexpected(st_.error);
            }
        }
    }

private:
    // ---- set-up, once per run ----

    void setup() {
        const RunRequest& req = in_.request;
        // A given cap is used as it is, even below max_iterations; without one, 50 requested
        // iterations give 200 and 500 give 500.
        st_.iteration_hard_cap =
            in_.iteration_hard_cap.value_or(std::max<std::uint64_t>(req.max_iterations, stages::default_hard_cap));
        st_.tool_call_names = req.requested_tools;
        st_.unattended = req.origin != tools::Origin::User || req.unattended;
        st_.memory_writes_disabled = req.memory_writes_disabled;
        st_.run_id = req.progress && !req.progress->run_id.empty() ? req.progress->run_id : core::new_uuid_v4();
        st_.run_started_at = core::now_unix();
        if (auto task = sessions_.store()->get_session_active_task(in_.session_id)) st_.active_task = *task;

        // The database context and the memory recall, then the static
        // prompt built from them, once per run.
        stages::load_run_context(st_, st_, in_);
        stages::take_prompt_inputs_from_context(st_, st_);
        stages::load_run_skills(st_, st_, in_);
        // An empty override counts as none. This flag and run_model are set before
        // build_run_system_prompt, which works on the state as it stands then.
        st_.prompt.fixed_system_prompt = !req.system_prompt_override.empty();
        st_.run_model = stages::resolve_turn_model(in_, {});
        stages::build_run_system_prompt(st_, in_);
        stages::queue_reminder(st_, stages::message_time_text(st_.run_started_at));
        if (req.extra_reminder && !req.extra_reminder->empty()) stages::queue_reminder(st_, *req.extra_reminder);
        stages::start_objective_detection(st_, in_);
    }

    // ---- head of every iteration ----

    Outcome head() {
        // Tested before the count goes up: a cap of 3 lets iterations 1, 2 and 3 start and ends
        // the run at the next head; a cap of 0 runs none.
        if (st_.iteration >= st_.iteration_hard_cap) return Outcome::RunEnd;
        st_.iteration += 1;
        if (in_.request.progress) in_.request.progress->iteration.store(static_cast<std::uint32_t>(st_.iteration));
        if (in_.request.cancel_token.is_cancelled()) {
            log().info("run cancelled before iteration " + std::to_string(st_.iteration),
                       {{"session_id", in_.session_id}});
            return Outcome::Cancelled;
        }
        if (in_.events->receiver_gone()) {
            log().warn("event receiver dropped \xE2\x80\x94 stopping run",
                       {{"session_id", in_.session_id}, {"iteration", st_.iteration}});
            return Outcome::Cancelled;
        }
        // Comes before the hook, so a run ended by the limit does not ask it.
        if (Outcome o = stages::check_adaptive_limit(st_, st_, in_); o != Outcome::Continue) return o;
        if (stages::hook_requests_stop(st_, in_)) return Outcome::RunEnd;
        return Outcome::Continue;
    }

    // A stopped run's answer keeps its mark in the store, so that it still
    // reads "stopped" when the chat is read again. Everything the run saved
    // (its partial answer included) is stored by now.
    void mark_stopped() {
        // A failure to mark is only logged; the cancelled run still returns success.
        auto marked = sessions_.mark_answer_stopped(in_.session_id);
        if (!marked) {
            log().warn("failed to mark the stopped answer",
                       {{"session_id", in_.session_id}, {"error", marked.error().to_string()}});
        }
    }

    // ---- the stages of one iteration ----

    Outcome iterate(stages::Iteration& it) {
        log().debug("agentic loop iteration", {{"iteration", st_.iteration}, {"session_id", in_.session_id}});
        it.started = stages::Clock::now();
        for (auto stage : iteration_stages) {
            Outcome o = stage(st_, it, in_);
            // The first outcome other than Continue skips the remaining stages, so each stage can
            // count on all earlier ones having returned Continue.
            if (o != Outcome::Continue) return o;
        }
        return Outcome::NextIteration;
    }

    const RunInput& in_;
    SessionManager& sessions_;
    stages::RunState st_;
};

}  // namespace

// Only quotes and backslashes are escaped: the reason a"b gives Some("a\"b"). An empty reason
// gives Some("") and stays distinct from None.
std::string text_response_exit_reason(const std::optional<std::string>& stop_reason) {
    std::string out = "text_response(stop_reason=";
    if (!stop_reason) {
        out += "None";
    } else {
        out += "Some(\"";
        for (char c : *stop_reason) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\")";
    }
    out += ")";
    return out;
}

// Occurrences 0 and 1 both wait the base. With a base of 500 ms, occurrence 3 gives 500 << 2 =
// 2000 ms plus at most 2000 * 249 / 1000 = 498 ms; from occurrence 7 on the shift stays at 6,
// which is 32000 ms before jitter.
std::chrono::milliseconds backoff_delay(std::uint64_t occurrence, std::chrono::milliseconds base) {
    const std::uint64_t exponent = std::min<std::uint64_t>(occurrence == 0 ? 0 : occurrence - 1, 6);
    const auto base_ms = static_cast<std::uint64_t>(base.count()) << exponent;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0
                           : static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000);
    // Multiplied before dividing, because (nanos % 250) / 1000 alone would be 0 in integer
    // arithmetic.
    const std::uint64_t jitter = base_ms * (nanos % 250) / 1000;
    return std::chrono::milliseconds(base_ms + jitter);
}

std::chrono::milliseconds retry_budget(std::chrono::milliseconds base) {
    std::uint64_t total = 0;
    for (std::uint64_t n = 1; n <= stages::transient_budget; ++n) {
        // Must keep the same shift and cap as backoff_delay. For 500 ms and ten retries the waits
        // add up to 159500 ms and the jitter to 39715 ms, 199215 ms in all.
        const auto longest = static_cast<std::uint64_t>(base.count()) << std::min<std::uint64_t>(n - 1, 6);
        total += longest + longest * 249 / 1000;  // the jitter's top
    }
    return std::chrono::milliseconds(total);
}

std::expected<void, std::string> run_agentic_loop(const RunInput& input) { return TurnLoop(input).run(); }

}  // namespace orvo::agent
