/*
 * Puts one task before several model personas at once and joins their answers into one Markdown
 * text. run_advisors copies the enabled advisors out of the table, starts one ask_advisor call for
 * each and sleeps on a Deliberation that it shares with them. A call streams its answer, picks the
 * sections and the confidence out of it and appends the result, or an error text, under the shared
 * mutex. The waiting function alone decides which calls have answered, failed or run out of time,
 * then ranks the answers and formats them.
 */
#include "agent/routing/advisors.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "agent/routing/advisor_sections.h"
#include "core/cancellation.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"

namespace orvo::agent::routing {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::advisors::runner");
    return logger;
}

// The cut comes after the sort by priority, so with seven advisors enabled the two that rank
// lowest are not asked.
constexpr std::size_t max_advisors = 5;
constexpr std::int32_t default_timeout_secs = 30;
constexpr std::int32_t advisor_output_tokens = 1024;
constexpr double advisor_temperature = 0.7;

constexpr std::string_view response_format =
    "\n\n---\n\n## Response Format\n\nProvide your analysis in a concise, structured format:\n\n1. **Assessment**: "
    "Your main critique or observation (2-3 sentences)\n2. **Confidence**: How confident are you in this "
    "assessment? (1-10)\n3. **Risks**: What could go wrong? (optional, 1-2 sentences)\n4. **Suggestion**: What "
    "action do you recommend? (optional, 1 sentence)\n\nBe direct. No fluff. Focus on what matters.";
constexpr std::string_view task_heading = "\n\n---\n\n## Current Task\n\n";
constexpr std::string_view block_head =
    "---\n## Internal Deliberation (Advisor Perspectives)\n\nBefore responding, consider these internal "
    "perspectives:\n\n";
constexpr std::string_view block_tail =
    "---\n\nSynthesize these perspectives but make your own decision. You are the authority.\n";

// Clamps before the cast. A plain cast would turn 3000000000 into -1294967296, which as a time-out
// would count as unset; here it becomes 2147483647.
std::int32_t narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

struct AdvisorResponse {
    std::string advisor_name;
    std::string role;
    std::string assessment;
    std::string risks;
    std::string suggestion;
    std::int32_t confidence = 5;
};

// The integers of a text, in order (runs of ASCII digits, saturating).
std::vector<std::int64_t> integers(std::string_view text) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // The cap keeps v * 10 from overflowing however long the digit run is: 99999999999
            // stops at 1000000. Confidence is clamped to 10 afterwards, so the cap does not show
            // in the result.
            v = std::min<std::int64_t>(v * 10 + (text[i] - '0'), 1'000'000);
            ++i;
        }
        out.push_back(v);
    }
    return out;
}

// A line's text without asterisks, then without a leading list number
// ("2." or "2)") and white space.
std::string_view label_start(const std::string& unstarred) {
    // The result is a view into `unstarred`, so the caller has to keep that string alive while it
    // uses the label.
    std::string_view s = core::trim_unicode(unstarred);
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Digits go only when '.' or ')' follows them: "2. Confidence: 8" becomes "Confidence: 8",
    // while "10 reasons" stays whole.
    if (i > 0 && i < s.size() && (s[i] == '.' || s[i] == ')')) s = core::trim_unicode(s.substr(i + 1));
    return s;
}

// The system prompt of one advisor for the task.
std::string advisor_system(const Advisor& a, std::string_view task) {
    // A persona takes the place of the generated sentence, so name and role then reach the model
    // only if the persona text mentions them.
    std::string out = !a.persona.empty() ? a.persona : "You are " + a.name + ". Your role is: " + a.role + ".";
    out += task_heading;
    out += task;
    out += response_format;
    return out;
}

// Runs one call to its end and returns the parsed answer, or the reason for the failure as text
// for run_advisors to log. The token goes into the request and into each receive, so a cancelled
// call does not sit waiting for its next event.
std::expected<AdvisorResponse, std::string> ask_advisor(const Advisor& a, const std::string& task,
                                                        const ai::ProviderHandle& provider,
                                                        const core::CancellationToken& cancel) {
    ai::ChatRequest req;
    req.system = advisor_system(a, task);
    ai::Message m;
    m.role = "user";
    m.content = "Analyze this task and provide your perspective:\n\n" + task;
    req.messages.push_back(std::move(m));
    req.max_tokens = advisor_output_tokens;
    req.temperature = advisor_temperature;
    req.cancel = cancel;
    auto stream = provider->stream(req);
    if (!stream) return std::unexpected("provider error: " + stream.error().to_string());
    std::string answer;
    while (true) {
        auto e = stream->recv_until(cancel);
        if (!e) {
            // A closed stream ends the answer just as a Done event does, and the text gathered so
            // far is used. After an Error event that text is dropped.
            if (e.error() == core::RecvError::Closed) break;
            return std::unexpected(std::string("cancelled"));
        }
        if (e->kind == ai::StreamEventKind::Text) {
            answer += e->text;
        } else if (e->kind == ai::StreamEventKind::Error) {
            return std::unexpected(e->error && !e->error->empty() ? *e->error : std::string("unknown error"));
        } else if (e->kind == ai::StreamEventKind::Done) {
            break;
        }
    }
    // An answer without text counts as a failure, so that the block gets no heading with nothing
    // under it.
    if (answer.empty()) return std::unexpected(std::string("empty response from advisor"));
    AdvisorResponse r;
    r.advisor_name = a.name;
    r.role = a.role;
    r.confidence = advisor_confidence(answer);
    r.risks = extract_section(answer, "Risks");
    r.suggestion = extract_section(answer, "Suggestion");
    r.assessment = extract_section(answer, "Assessment");
    // An advisor that ignored the requested format is still heard: its whole answer stands as the
    // assessment.
    if (r.assessment.empty()) r.assessment = answer;
    return r;
}

// The advisors' calls, finishing in any order.
struct Deliberation {
    std::mutex mu;
    std::condition_variable cv;
    // The number is the advisor's index in run_advisors. Entries are only appended, which lets the
    // reader remember how many it has taken instead of removing them.
    std::vector<std::pair<std::size_t, std::expected<AdvisorResponse, std::string>>> finished;
};

}  // namespace

Advisor advisor_from_row(const db::AdvisorRow& row) {
    Advisor a;
    a.name = row.name;
    a.role = row.role;
    a.description = row.description;
    a.priority = narrow(row.priority);
    a.enabled = row.enabled != 0;
    a.memory_access = row.memory_access != 0;
    a.timeout_seconds = narrow(row.timeout_seconds);
    a.persona = row.persona;
    return a;
}

void AdvisorTable::replace(std::map<std::string, Advisor> advisors) {
    std::unique_lock lk(mu_);
    advisors_ = std::move(advisors);
}

std::vector<Advisor> AdvisorTable::enabled_by_priority() const {
    std::vector<Advisor> out;
    {
        // The lock covers the copying alone; the sort below works on private copies and holds up
        // no writer.
        std::shared_lock lk(mu_);
        for (const auto& [name, a] : advisors_) {
            if (a.enabled) out.push_back(a);
        }
    }
    // The map yields its entries in key order and the sort is stable, so equal priorities stay in
    // key order: a=1, b=5, c=5 gives b, c, a. This also settles who falls outside the limit in
    // run_advisors.
    std::stable_sort(out.begin(), out.end(),
                     [](const Advisor& x, const Advisor& y) { return x.priority > y.priority; });
    return out;
}

std::map<std::string, Advisor> AdvisorTable::snapshot() const {
    std::shared_lock lk(mu_);
    return advisors_;
}

std::size_t AdvisorTable::size() const {
    std::shared_lock lk(mu_);
    return advisors_.size();
}

std::int32_t advisor_confidence(std::string_view answer) {
    std::size_t start = 0;
    // The last line ends the loop through the break below, so `start` never passes the end of the
    // text. An empty answer goes round once and gives the default.
    while (start <= answer.size()) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        std::string_view line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string unstarred;
        for (char c : line) {
            if (c != '*') unstarred += c;
        }
        const std::string_view label = label_start(unstarred);
        // A label shorter than ten characters yields a shorter piece and fails the comparison, so
        // the substr(10) below stays in range.
        if (core::ascii_lowercase(label.substr(0, 10)) == "confidence") {
            const std::string_view after = label.substr(10);
            std::vector<std::int64_t> found;
            // "**Confidence**: 8/10" arrives here as ": 8/10"; the integers after the colon are 8
            // and 10, and the first is taken so that the scale is not read as the value.
            if (auto colon = after.find(':'); colon != std::string_view::npos) {
                auto after_colon = integers(after.substr(colon + 1));
                if (!after_colon.empty()) found = {after_colon.front()};
            }
            // Reached without a colon or with no number behind it. Taking the last integer steps
            // over a scale put first: "Confidence (1-10) 7" gives 7.
            if (found.empty()) {
                auto all = integers(after);
                if (!all.empty()) found = {all.back()};
            }
            // Stated values outside the scale are pulled to its ends: 0 gives 1 and 85 gives 10.
            if (!found.empty()) return static_cast<std::int32_t>(std::clamp<std::int64_t>(found.front(), 1, 10));
        }
        if (end == answer.size()) break;
        start = end + 1;
    }
    return 5;
}

// Blocks the calling thread until each call has answered, failed or passed its limit, or until
// `cancel` fires. `open` counts the calls still waited for, and `taken` the entries of the shared
// list already read.
std::string run_advisors(const AdvisorTable& table, const ai::ProviderHandle& provider, std::string_view task,
                         const core::CancellationToken& cancel) {
    if (!provider) return {};
    std::vector<Advisor> advisors = table.enabled_by_priority();
    if (advisors.empty()) return {};
    if (advisors.size() > max_advisors) advisors.resize(max_advisors);
    log().debug("starting advisor deliberation", {{"count", advisors.size()}, {"task", std::string(task)}});

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Shared ownership, because a call that timed out may finish after this function has returned
    // and still needs the mutex and the list.
    auto shared = std::make_shared<Deliberation>();
    // Each call ends with its time-out or with the caller's token.
    std::vector<core::CancellationToken> tokens;
    std::vector<std::int32_t> limits(advisors.size());
    for (std::size_t i = 0; i < advisors.size(); ++i) {
        // A child for each call lets a time-out end that call without touching the others.
        tokens.push_back(cancel.child());
        limits[i] = advisors[i].timeout_seconds > 0 ? advisors[i].timeout_seconds : default_timeout_secs;
        (void)core::spawn(
            [shared, i, advisor = advisors[i], task = std::string(task), provider, token = tokens[i]] {
                // The request runs outside the lock, so the calls proceed side by side. The lambda
                // holds copies of what it needs because it can outlive the variables of
                // run_advisors.
                auto result = ask_advisor(advisor, task, provider, token);
                std::lock_guard lk(shared->mu);
                shared->finished.emplace_back(i, std::move(result));
                shared->cv.notify_all();
            },
            "advisor call");
    }

    std::vector<AdvisorResponse> responses;
    // Set once a call has either finished or timed out. Both paths test it before lowering `open`,
    // so each call is counted down once.
    std::vector<bool> settled(advisors.size(), false);
    std::size_t open = advisors.size();
    std::size_t taken = 0;
    // Taking the mutex before notifying closes the gap between the waiter's check of the token and
    // its sleep, where a wake-up would be lost. The registration comes before `lk` because the
    // callback locks the same mutex; on return `lk` is destroyed first and frees it again.
    const core::WaitRegistration woken = cancel.on_cancel([shared] {
        std::lock_guard wake(shared->mu);
        shared->cv.notify_all();
    });
    std::unique_lock lk(shared->mu);
    while (open > 0) {
        // The earliest limit of the calls still out.
        auto next_deadline = Clock::time_point::max();
        for (std::size_t i = 0; i < advisors.size(); ++i) {
            // Limits count from the common start. With limits of 10 and 30 seconds the wait ends
            // at 10 at the latest, then at 30 once the first call is settled.
            if (!settled[i]) next_deadline = std::min(next_deadline, started + std::chrono::seconds(limits[i]));
        }
        // Waiting releases the mutex so that calls can append. Comparing with `taken` also catches
        // a result that came in before the wait began.
        shared->cv.wait_until(lk, next_deadline,
                              [&] { return shared->finished.size() > taken || cancel.is_cancelled(); });
        // Tested before the results are read, so a cancelled run discards even the answers that
        // have already arrived.
        if (cancel.is_cancelled()) {
            // The caller is gone: the calls still out end with their tokens.
            log().debug("advisor deliberation cancelled", {{"open", open}});
            return {};
        }
        // Results are taken before the limits are checked, so an answer that came in just as its
        // time ran out still counts.
        for (; taken < shared->finished.size(); ++taken) {
            auto& [i, result] = shared->finished[taken];
            if (settled[i]) continue;  // finished after its time-out
            settled[i] = true;
            --open;
            if (result) {
                responses.push_back(std::move(*result));
            } else {
                log().warn("advisor deliberation failed", {{"advisor", advisors[i].name}, {"error", result.error()}});
            }
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < advisors.size(); ++i) {
            if (settled[i] || now < started + std::chrono::seconds(limits[i])) continue;
            settled[i] = true;
            --open;
            tokens[i].cancel();
            log().warn("advisor timed out", {{"advisor", advisors[i].name}, {"timeout_secs", limits[i]}});
        }
    }
    // The answers are local from here on, so late calls need not wait for the sorting and
    // formatting.
    lk.unlock();

    // Equal confidences keep the order in which the answers arrived, so their order in the block
    // can differ from run to run.
    std::stable_sort(responses.begin(), responses.end(),
                     [](const AdvisorResponse& x, const AdvisorResponse& y) { return x.confidence > y.confidence; });
    log().debug("advisor deliberation complete", {{"count", responses.size()}});
    if (responses.empty()) return {};
    std::string out(block_head);
    for (const auto& r : responses) {
        out += "### " + r.advisor_name + " (" + r.role + ")\n";
        out += r.assessment;
        if (!r.risks.empty()) out += "\n**Risks:** " + r.risks;
        if (!r.suggestion.empty()) out += "\n**Suggestion:** " + r.suggestion;
        out += "\n*Confidence: " + std::to_string(r.confidence) + "/10*\n\n";
    }
    out += block_tail;
    return out;
}

}  // namespace orvo::agent::routing
