// How a run ends: one case per row of the loop's end decisions that a
// text-only run can reach, each checked by the events the caller sees, the
// provider calls made and what the session keeps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/turn_loop.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using ai::ProviderError;
using ai::StreamEvent;
using test::Script;
using test::ScriptedProvider;

// Turns the run's events into short strings, Done included, so that a whole run can be compared
// with one expected list. Usage reports are skipped.
std::vector<std::string> drain(RunEventReceiver& rx) {
    std::vector<std::string> out;
    while (true) {
        auto e = rx.recv_for(std::chrono::seconds(30));
        if (!e) {
            // A timeout leaves a mark in the list, while a closed channel adds nothing and shows
            // by the missing Done.
            if (e.error() == core::RecvError::Timeout) out.push_back("<timeout>");
            return out;
        }
        if (const auto* t = std::get_if<TextDelta>(&*e)) {
            out.push_back("Text(" + t->text + ")");
        } else if (const auto* f = std::get_if<RunFailed>(&*e)) {
            out.push_back("Error(" + f->message + ")");
        } else if (!std::holds_alternative<UsageReport>(*e)) {  // usage is not what these cases are about
            out.push_back(std::string(kind_name(*e)));
        }
        if (is_done(*e)) return out;
    }
}

// The error is fixed once here, and the case list copies the resulting script as often as it needs
// the same failure.
Script repeat_fail(ProviderError e) { return Script::fails(std::move(e)); }

struct Case {
    std::string name;
    std::vector<std::string> provider_ids;            // providers in list order
    std::vector<std::pair<std::size_t, Script>> scripts;  // (provider, answer), in call order per provider
    // Null where the standard request will do; otherwise it changes the request just before the
    // run starts.
    std::function<void(RunRequest&)> adjust;
    std::vector<std::string> events;                  // what the caller sees, Usage left out
    // Runs parallel to provider_ids, and a 0 states that the provider must not be called.
    std::vector<std::size_t> calls;                   // calls per provider
    std::string last_stored;                          // content of the newest stored message (a run's
                                                      // error is kept with its chat)
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // Builds n copies of one answer, all for provider 0, the first in the case's list.
    auto many = [](std::size_t n, const Script& s) {
        std::vector<std::pair<std::size_t, Script>> v;
        for (std::size_t i = 0; i < n; ++i) v.emplace_back(0, s);
        return v;
    };
    out.push_back({"text answer ends the run", {"p"}, {{0, Script::text({"answer"})}}, nullptr,
                   {"Text(answer)", "Done"}, {1}, "answer"});
    {
        // The stop reason announces tool calls but the answer has none. Two such answers are
        // retried; the third, with the same stop reason, is accepted as the final one, which makes
        // 3 calls.
        auto s = many(2, Script::text({"calling"}, "tool_use"));
        s.emplace_back(0, Script::text({"still no calls"}, "tool_use"));
        out.push_back({"announced tool calls are retried twice", {"p"}, s, nullptr,
                       {"Text(calling)", "Text(calling)", "Text(still no calls)", "Done"}, {3}, "still no calls"});
    }
    // Text of blanks counts as empty although it has already reached the caller. The first call
    // and three retries make 4, after which the run supplies "(empty)" as its answer and stores
    // it.
    out.push_back({"empty answers are retried three times, then (empty)", {"p"},
                   many(4, Script::text({"  "})), nullptr, {"Text(  )", "Text(  )", "Text(  )", "Text(  )",
                                                            "Text((empty))", "Done"},
                   {4}, "(empty)"});
    // Ten failures are retried without any event to the caller, and the eleventh ends the run.
    // With one provider in the list, all eleven calls land on it.
    out.push_back({"eleventh transient call error fails the run", {"p"},
                   many(11, repeat_fail(ProviderError::request("connection reset"))), nullptr,
                   {"Error(Agent error: Too many transient errors: request error: connection reset)", "Done"}, {11},
                   "Agent error: Too many transient errors: request error: connection reset"});
    // A rate limit has its own, shorter allowance than a dropped connection: five retries, so the
    // sixth error is fatal.
    out.push_back({"sixth unavailable call error fails the run", {"p"},
                   many(6, repeat_fail(ProviderError::rate_limit())), nullptr,
                   {"Error(Agent error: Service temporarily unavailable after 5 retries: rate limit exceeded)", "Done"},
                   {6}, "Agent error: Service temporarily unavailable after 5 retries: rate limit exceeded"});
    // Each of the first two overflows leads to a compaction attempt and another call; the third is
    // given up, hence 3 calls.
    out.push_back({"third context overflow fails the run", {"p"},
                   many(3, repeat_fail(ProviderError::api("context_length_exceeded", "too long", true))), nullptr,
                   {"Error(Agent error: Context overflow persisted after 2 compaction attempts: too long)", "Done"},
                   {3}, "Agent error: Context overflow persisted after 2 compaction attempts: too long"});
    // The second provider stays at 0 calls: an authentication error is neither retried nor handed
    // to the next provider in the list.
    out.push_back({"fatal provider error fails at once", {"p", "q"},
                   {{0, repeat_fail(ProviderError::auth("bad key"))}}, nullptr,
                   {"Error(Agent error: Provider error: authentication error: bad key)", "Done"}, {1, 0},
                   "Agent error: Provider error: authentication error: bad key"});
    // The only other provider is the gateway, so the run fails after one call rather than moving
    // there, and the message says why.
    out.push_back({"no automatic fallback onto the gateway", {"p", "ravik"},
                   {{0, repeat_fail(ProviderError::stream("upstream 502"))}}, nullptr,
                   {"Error(Agent error: Provider error (no fallback to Ravik): stream error: upstream 502)", "Done"},
                   {1, 0}, "Agent error: Provider error (no fallback to Ravik): stream error: upstream 502"});
    // Each of the five retries is announced; the sixth error is not retried.
    out.push_back({"sixth unavailable stream error sends Error and ends normally",
                   {"p"},
                   many(6, Script::answer({StreamEvent::failure("overloaded")})),
                   nullptr,
                   {"StreamRetry", "StreamRetry", "StreamRetry", "StreamRetry", "StreamRetry",
                    "Error(Service temporarily unavailable after 5 retries: overloaded)", "Done"},
                   {6},
                   "Service temporarily unavailable after 5 retries: overloaded"});
    // Each answer would end an ordinary run. With a minimum of 3 the first two lead to another
    // call, and the third is allowed to finish.
    out.push_back({"budget continuation until min_iterations", {"p"}, many(3, Script::text({"step"})),
                   [](RunRequest& r) { r.min_iterations = 3; },
                   {"Text(step)", "Text(step)", "Text(step)", "Done"}, {3}, "step"});
    // The prompt is stored before the loop looks at the token, so "hello" is the newest row
    // although no provider was called.
    out.push_back({"cancelled before the first iteration", {"p"}, {}, [](RunRequest& r) { r.cancel_token.cancel(); },
                   {"Done"}, {0}, "hello"});
    // An empty prompt stores no user row, which leaves the loop with nothing to send. The session
    // id is not known yet, so <id> marks where the test fills it in.
    out.push_back({"no stored message is an error", {"p"}, {}, [](RunRequest& r) { r.prompt.clear(); },
                   {"Error(Agent error: No messages in session (session_id=<id>, chat_id=agent:a1:web))", "Done"}, {0},
                   "Agent error: No messages in session (session_id=<id>, chat_id=agent:a1:web)"});
    {
        // The fourth member holds the argument text that could not be parsed, while the input
        // beside it stays an empty object.
        ai::ToolCall call{"c1", "os", nlohmann::json::object(), std::string("{broken")};
        // The call is answered with its parse error, never run; the model
        // goes on in the next iteration.
        out.push_back({"a call with unreadable arguments is answered and the run goes on", {"p"},
                       {{0, Script::answer({StreamEvent::tool(call), StreamEvent::done("tool_calls")})},
                        {0, Script::text({"fixed"})}},
                       nullptr, {"ToolCall", "ToolResult", "Text(fixed)", "Done"}, {2}, "fixed"});
    }
    {
        // 10 transient and 5 unavailable stream errors, 2 announced calls
        // and 3 empty answers fill the fork's 20 iterations; a 21st would
        // have given up on the empty answers.
        std::vector<std::pair<std::size_t, Script>> s = many(10, Script::answer({StreamEvent::failure("connection reset")}));
        for (auto& x : many(5, Script::answer({StreamEvent::failure("overloaded")}))) s.push_back(std::move(x));
        for (auto& x : many(2, Script::text({"a"}, "tool_use"))) s.push_back(std::move(x));
        // Four blanks are queued but the 20 iterations take 10 + 5 + 2 + 3, so the last one stays
        // unused. The output joins two "a" and three pairs of blanks into "aa" followed by six
        // spaces.
        for (auto& x : many(4, Script::text({"  "}))) s.push_back(std::move(x));
        // The slash command makes the run a fork. The caller gets its joined text as one event
        // instead of the single deltas, retries included, and the calling session stores that same
        // text.
        out.push_back({"a fork stops at its 20 iterations", {"p"}, std::move(s),
                       [](RunRequest& r) { r.prompt = "/analyze this"; },
                       {"Text(Working on this in the background...\n\n)", "Text(aa      )", "Done"}, {20},
                       "aa      "});
    }
    return out;
}

TEST(RunEnd, EveryEndingOfATextRun) {
    // The cases are taken by non-const reference because the loop moves their scripts out and
    // fills the session id into the expected texts.
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        test::StoreFixture f;
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        // Cases with up to 15 failing calls pause between them, so a tiny base keeps the test
        // quick.
        services.timings.backoff_base = std::chrono::milliseconds(1);
        std::vector<std::shared_ptr<ScriptedProvider>> providers;
        std::vector<ai::ProviderHandle> handles;
        // Two lists of the same objects: the runner needs the handles, while the test keeps the
        // scripted type to queue answers and count calls.
        for (const auto& id : c.provider_ids) {
            providers.push_back(std::make_shared<ScriptedProvider>(id));
            handles.push_back(providers.back());
        }
        services.providers->replace(handles);
        // Each provider answers from its own queue, so only the order among one provider's scripts
        // matters.
        for (auto& [index, script] : c.scripts) providers[index]->push(std::move(script));

        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = "hello";
        r.agent_id = "a1";
        // Comes after the defaults, so a case can overwrite them, as the one that clears the
        // prompt does.
        if (c.adjust) c.adjust(r);
        Runner runner(services);
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        auto events = drain(*rx);

        // The same key leads back to the session the run used, whose id the expected error texts
        // need. The user is empty because the request names none.
        auto session = f.sessions->get_or_create("agent:a1:web", "");
        ASSERT_TRUE(session);
        // Replaces the first "<id>", four characters long, and leaves texts without it as they
        // are.
        auto fill_id = [&](std::string& e) {
            if (auto at = e.find("<id>"); at != std::string::npos) e.replace(at, 4, session->id);
        };
        for (auto& e : c.events) fill_id(e);
        fill_id(c.last_stored);
        EXPECT_EQ(events, c.events);
        for (std::size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(providers[i]->calls(), c.calls[i]) << i;
        auto rows = get_session_messages(*f.sessions, session->id);
        ASSERT_TRUE(rows);
        // A session without rows compares as empty text, since back() must not be called on an
        // empty vector.
        EXPECT_EQ(rows->empty() ? "" : rows->back().content, c.last_stored);
    }
}

// The reason is quoted text: quotes and backslashes inside it are escaped, so a"b\c appears as
// a\"b\\c, while an absent reason gives None without quotes.
TEST(RunEnd, ExitReasonTexts) {
    EXPECT_EQ(text_response_exit_reason(std::nullopt), "text_response(stop_reason=None)");
    EXPECT_EQ(text_response_exit_reason("end_turn"), "text_response(stop_reason=Some(\"end_turn\"))");
    EXPECT_EQ(text_response_exit_reason("a\"b\\c"), "text_response(stop_reason=Some(\"a\\\"b\\\\c\"))");
}

// The wait is the base times 2 to the power n - 1, held at 64 times the base: with 500 ms, n = 3
// gives 2000, n = 7 gives 32000 and n = 12 still 32000.
TEST(RunEnd, BackoffDoublesUpToSixtyFourTimesTheBase) {
    const std::chrono::milliseconds base(500);
    const std::pair<std::uint64_t, std::int64_t> expected[] = {{1, 500}, {2, 1000}, {3, 2000}, {6, 16000},
                                                               {7, 32000}, {12, 32000}};
    for (auto [n, ms] : expected) {
        const auto d = backoff_delay(n, base).count();
        EXPECT_GE(d, ms) << n;
        // Up to 24.9 percent of random extra is allowed on top. For 500 ms the integer division
        // adds 124, so the result lies between 500 and 624.
        EXPECT_LE(d, ms + ms * 249 / 1000) << n;
    }
}

}  // namespace
}  // namespace orvo::agent
