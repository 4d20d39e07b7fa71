/*
 * Classifies the user's latest message with a side call to a model, and updates the session's
 * stored objective and work mode from the answer. spawn_objective_detection posts the job;
 * detect_objective takes a permit, has ask_model build the prompt and collect the text, then
 * cleans and parses it and passes the result to apply_objective. The objective goes to the session
 * store and the mode to WorkModeTable, whose lock lets runs read it while detections write. A
 * failure before the last step leaves both as they were.
 */
#include "agent/goals/objective.h"

#include <mutex>
#include <utility>

#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

// The classifier's prompt around its three insertions.
constexpr std::string_view prompt_head =
    R"P(You are classifying whether a user has started a NEW task or is continuing their current one.

Current objective: )P";
// The line breaks inside these raw strings are part of the prompt: the first one here ends the
// objective's line, and the last one starts the conversation on a line of its own.
constexpr std::string_view prompt_after_objective = R"P(
Recent conversation:
)P";
constexpr std::string_view prompt_after_conversation = R"P(
Latest user message: )P";
// The action words offered here must stay the same as the strings apply_objective compares with.
// "keep" has no branch there, because it changes nothing.
constexpr std::string_view prompt_tail = R"P(

Respond with ONLY one JSON line, no markdown fences:
{"action": "set", "objective": "concise 1-sentence objective", "mode": "normal"}
OR {"action": "update", "objective": "refined objective incorporating the addition", "mode": "normal"}
OR {"action": "clear"}
OR {"action": "keep"}

The "mode" field (required for "set" and "update") classifies HOW the agent should work:
- "research" — the user wants multi-source investigation: comparing options, finding deals, evaluating alternatives, gathering information from multiple websites. The agent should use parallel sub-agents for coverage.
- "normal" — everything else: direct actions, conversations, single lookups, creative tasks.

## Decision rules (in priority order):

1. **TOPIC CHANGE → "set"**: If the user's message introduces a DIFFERENT subject, domain, or goal than the current objective, this is a new task. People don't announce "I'm starting a new task" — they just start talking about something else.
   - Current: "fix the login bug" → User: "can you help me write tests for the API" → **set** (different area)
   - Current: "build the dashboard" → User: "let's work on the deployment pipeline" → **set** (different system)
   - Current: "optimize the search query" → User: "I need to update the README" → **set** (different task entirely)

2. **CONTINUATION / REFINEMENT → "update"**: The user is adding scope or adjusting the SAME objective.
   - Current: "build user auth" → User: "also add password reset" → **update** (same domain, added scope)
   - Current: "fix the API" → User: "and add rate limiting while you're at it" → **update** (same area, added requirement)

3. **COMPLETION SIGNALS → "clear"**: The user signals the task is done with no new goal.
   - "thanks", "looks good", "perfect", "that's it", "never mind", "done"

4. **SAME TASK INTERACTION → "keep"**: Questions, feedback, or corrections that are clearly ABOUT the current objective.
   - Current: "fix the login bug" → User: "what's causing the null pointer?" → **keep** (investigating same bug)
   - Current: "build the dashboard" → User: "use a bar chart instead" → **keep** (feedback on same work)

5. **When objective is "none"**: Any message with an action or request → **"set"**. Pure greetings or questions with no task → **"keep"**.

## Key principle: When in doubt between "set" and "keep", prefer "set". A stale objective that doesn't match what the user actually wants is MORE harmful than resetting. The user can always continue the old task, but they can't unstick an agent that's persisting on a finished objective.)P";

constexpr std::size_t history_rows = 6;
constexpr std::size_t line_content_bytes = 200;
constexpr std::int32_t answer_tokens = 256;

// What the model answered: its text deltas, or nothing after an error
// event, a failed call or the time-out.
std::optional<std::string> ask_model(const ObjectiveDetection& d, std::chrono::milliseconds timeout) {
    ai::ChatRequest r;
    ai::Message m;
    m.role = "user";
    m.content = objective_prompt(
        [&] {
            // A missing or empty objective becomes the word "none", which rule 5 of the prompt
            // refers to.
            auto task = d.sessions->store()->get_session_active_task(d.session_id);
            return task && !task->empty() ? *task : std::string("none");
        }(),
        [&] {
            // If the rows cannot be read, the prompt carries the same text as for a session
            // without messages, and detection still goes ahead.
            auto rows = get_session_messages(*d.sessions, d.session_id);
            return rows ? recent_conversation(*rows) : std::string("(no prior messages)");
        }(),
        d.latest_user_message);
    r.messages.push_back(std::move(m));
    r.max_tokens = answer_tokens;
    r.temperature = 0;
    r.enable_thinking = false;
    core::CancellationToken cancel;
    // The request shares this token, so the cancel after a time-out below also tells the
    // provider's call to stop.
    r.cancel = cancel;
    // Taken before the call, so the time spent opening the stream comes off the wait for the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto stream = d.provider->stream(r);
    if (!stream) {
        log().debug("objective detection failed", {{"error", stream.error().to_string()}});
        return std::nullopt;
    }
    std::string answer;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder turns negative once the deadline has passed; it is raised to zero so that
        // the wait is never given a negative time.
        auto e = stream->recv_for(std::max(left, std::chrono::milliseconds(0)));
        if (!e) {
            // Closing is the normal end and returns what was gathered, even if empty. Other event
            // kinds, Done among them, do not end the loop.
            if (e.error() == core::RecvError::Closed) return answer;
            cancel.cancel();
            log().debug("objective detection failed", {{"error", "timed out"}});
            return std::nullopt;
        }
        // Drops the partial answer, so that a cut-off reply is not parsed as a decision.
        if (e->kind == ai::StreamEventKind::Error) return std::nullopt;
        if (e->kind == ai::StreamEventKind::Text) answer += e->text;
    }
}

}  // namespace

void WorkModeTable::set_work_mode(const std::string& session_id, std::string_view mode) {
    std::unique_lock lk(mu_);
    // Removing the entry keeps "no mode" in one form: get_work_mode returns the empty text for an
    // absent session.
    if (mode.empty()) {
        modes_.erase(session_id);
    } else {
        modes_[session_id] = std::string(mode);
    }
}

std::string WorkModeTable::get_work_mode(const std::string& session_id) const {
    // A shared lock lets several runs read at once. The result is copied while it is held, so a
    // later write cannot change what the caller got.
    std::shared_lock lk(mu_);
    auto it = modes_.find(session_id);
    return it == modes_.end() ? std::string() : it->second;
}

std::string objective_prompt(std::string_view objective, std::string_view conversation, std::string_view latest) {
    std::string out;
    // The sum covers all seven pieces, so the appends below do not reallocate.
    out.reserve(prompt_head.size() + prompt_after_objective.size() + prompt_after_conversation.size() +
                prompt_tail.size() + objective.size() + conversation.size() + latest.size());
    out.append(prompt_head).append(objective).append(prompt_after_objective).append(conversation);
    out.append(prompt_after_conversation).append(latest).append(prompt_tail);
    return out;
}

std::string recent_conversation(const std::vector<ChatMessage>& rows) {
    std::string out;
    // The window is taken before roles are filtered, so rows of other roles use up places in it.
    // With 10 rows it starts at index 4; if two of those six rows are neither user nor assistant,
    // four lines result.
    const std::size_t from = rows.size() > history_rows ? rows.size() - history_rows : 0;
    for (std::size_t i = from; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row.role != "user" && row.role != "assistant") continue;
        if (!out.empty()) out += '\n';
        out += "[" + row.role + "]: ";
        // Content of exactly 200 bytes is kept whole; 250 bytes become at most 200 plus "...". The
        // cut may fall a little shorter, so as not to split a character.
        if (row.content.size() > line_content_bytes) {
            out.append(core::truncate_utf8_bytes(row.content, line_content_bytes)).append("...");
        } else {
            out += row.content;
        }
    }
    return out.empty() ? std::string("(no prior messages)") : out;
}

void apply_objective(SessionStore& store, WorkModeTable& modes, const std::string& session_id,
                     const ObjectiveResult& result) {
    // A "set" without an objective matches no branch and changes nothing, so an incomplete answer
    // cannot wipe the current objective.
    if (result.action == "set" && !result.objective.empty()) {
        log().info("objective set", {{"objective", result.objective}, {"mode", result.mode}});
        core::warn_if_failed(log(), "failed to store the objective",
                             store.set_session_active_task(session_id, result.objective));
        // Passed on even when empty: a new task must not inherit the old one's mode, and an empty
        // mode removes the entry.
        modes.set_work_mode(session_id, result.mode);
    } else if (result.action == "update" && !result.objective.empty()) {
        log().info("objective updated", {{"objective", result.objective}, {"mode", result.mode}});
        core::warn_if_failed(log(), "failed to store the objective",
                             store.set_session_active_task(session_id, result.objective));
        // Unlike "set", a refinement without a mode keeps the present one: a session in "research"
        // stays there.
        if (!result.mode.empty()) modes.set_work_mode(session_id, result.mode);
    } else if (result.action == "clear") {
        log().info("objective cleared");
        core::warn_if_failed(log(), "failed to clear the objective", store.clear_session_active_task(session_id));
        // The mode goes with the objective, otherwise later runs would keep working in the mode of
        // a finished task.
        modes.set_work_mode(session_id, "");
    }
}

std::string latest_user_message(const std::vector<ChatMessage>& rows) {
    // Walks from the back, so assistant or other rows after the user's last message are passed
    // over.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->role == "user") return it->content;
    }
    return {};
}

void detect_objective(const ObjectiveDetection& d) {
    // These three are dereferenced below without another test, so this check has to come first.
    if (!d.sessions || !d.concurrency || !d.tracker) return;
    // Held to the end, as every model call of the process holds one.
    auto permit = d.concurrency->acquire_llm_permit(core::CancellationToken::none());
    if (!permit || d.latest_user_message.empty() || !d.provider) return;
    // The time-out starts inside ask_model, so time spent waiting for the permit does not count
    // against it.
    auto answer = ask_model(d, d.tracker->detection_timeout);
    if (!answer) return;
    const std::string cleaned = clean_objective_answer(*answer);
    auto result = read_objective_result(cleaned);
    if (!result) {
        // Logs the cleaned text, which is exactly what the reader rejected. The stored objective
        // and mode stay untouched.
        log().debug("objective parse failed", {{"error", result.error()}, {"response", cleaned}});
        return;
    }
    apply_objective(*d.sessions->store(), d.tracker->work_modes, d.session_id, *result);
}

void spawn_objective_detection(ObjectiveDetection d) {
    // The detection is moved into the task, which then owns its strings and shared pointers; the
    // caller may return and drop its own at once.
    core::Runtime::global().post([d = std::move(d)] { detect_objective(d); }, "objective detection");
}

}  // namespace orvo::agent
