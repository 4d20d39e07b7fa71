// Runs of the turn loop with in-process hooks registered and a scripted
// provider: the hook points the loop dispatches and what their answers do,
// and the user's stop request.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/stop_request.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "qapp/hooks/hook_registry.h"
#include "support/fake_hook.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using orvo::test::FakeHook;
using qapp::FilterOutcome;
using qapp::HookKind;
using test::Script;
using test::ScriptedProvider;

// Turns a run's events into short strings, up to and including Done, so that a test can compare
// the whole sequence at once. Texts and control notices show their contents, usage reports are
// left out, and other events show only their kind.
std::vector<std::string> drain(RunEventReceiver& rx) {
    std::vector<std::string> out;
    while (true) {
        auto e = rx.recv_for(std::chrono::seconds(30));
        if (!e) {
            // A run that hangs leaves "<timeout>" in the list, which makes the failed comparison
            // explain itself. Other receive errors just end the list, which then lacks Done.
            if (e.error() == core::RecvError::Timeout) out.push_back("<timeout>");
            return out;
        }
        if (const auto* t = std::get_if<TextDelta>(&*e)) {
            out.push_back("Text(" + t->text + ")");
        } else if (const auto* n = std::get_if<ControlNotice>(&*e)) {
            out.push_back("ControlNotice(" + n->text + "|" + n->stop_reason + ")");
        } else if (!std::holds_alternative<UsageReport>(*e)) {
            out.push_back(std::string(kind_name(*e)));
        }
        if (is_done(*e)) return out;
    }
}

// One environment for a hooked run: a session store, a hook registry, a scripted provider and a
// log file that can be read back. Register hooks and push answers first, then call run, then look
// at the session, the payloads and the log.
struct HookRunFixture : test::StoreFixture {
    // The members declared below already exist when this body runs, so their paths and pointers
    // can be used. services shares hooks and provider with the fixture, so what a test adds to
    // them later still reaches the run.
    HookRunFixture() {
        core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
        services.sessions = sessions;
        services.data_dir = dir.path() / "data";
        services.hooks = hooks;
        services.providers->replace({provider});
    }
    // The body runs before the members are destroyed, so logging has moved back to the console by
    // the time the logs directory goes.
    ~HookRunFixture() { core::init_logging({.dir = {}, .filter = "info", .console = true}); }

    // Sets the session key and agent itself, so a test fills in only what it is about. A refused
    // run comes back as one string, which puts the reason in the failed comparison.
    std::vector<std::string> run(RunRequest r) {
        r.session_key = "agent:a1:web";
        r.agent_id = "a1";
        Runner runner(services);
        auto rx = runner.run(std::move(r));
        if (!rx) return {"run refused: " + rx.error().message};
        return drain(*rx);
    }
    // Uses the key that run sets, so after a run this is the id of that run's session.
    std::string session_id() { return sessions->get_or_create("agent:a1:web", "")->id; }
    std::string log_text() {
        // Without the flush, lines still waiting in the logger could be missing from the file.
        core::flush_logs();
        return orvo::test::read_file(logs.path() / "orvo.log");
    }

    orvo::test::TempDir logs;
    RunnerServices services;
    std::shared_ptr<qapp::HookRegistry> hooks = std::make_shared<qapp::HookRegistry>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("p");
};

// The hook is asked at the head of each iteration, before the model. Turns 1 and 2 go through, and
// turn 3 is stopped before its call, which gives three payloads but two provider calls and two
// texts, although min_iterations is 5.
TEST(TurnHookRun, ShouldContinueFalseEndsTheRunAtTheIterationHead) {
    HookRunFixture f;
    auto hook = std::make_shared<FakeHook>([](const std::string& p) {
        // Handing the payload back unchanged lets the run go on, as it has no should_continue key.
        // The search works on raw text, so it relies on the payload being compact JSON.
        if (p.find(R"("turn":3)") == std::string::npos) return FilterOutcome{p, false};
        return FilterOutcome{R"({"should_continue":false,"reason":"plugin is done"})", false};
    });
    f.hooks->register_hook("agent.should_continue", "stopper", hook, 0, HookKind::Filter);
    for (int i = 0; i < 5; ++i) f.provider->push(Script::text({"step"}));
    RunRequest r;
    r.prompt = "hello";
    r.min_iterations = 5;
    // These names show up as total_tool_calls in the first payload, before any tool has run.
    r.requested_tools = {"web", "os"};
    EXPECT_EQ(f.run(r), (std::vector<std::string>{"Text(step)", "Text(step)", "Done"}));
    EXPECT_EQ(f.provider->calls(), 2u);
    const std::string id = f.session_id();
    ASSERT_EQ(hook->payloads().size(), 3u);
    EXPECT_EQ(hook->payloads()[0],
              R"({"session_id":")" + id + R"(","turn":1,"total_tool_calls":["web","os"],"has_active_task":false})");
    EXPECT_NE(f.log_text().find("hook requested stop session_id=" + id + " turn=3 reason=\"plugin is done\""),
              std::string::npos)
        << f.log_text();
}

// Three texts for a minimum of three iterations show that an answer which does not parse as JSON
// neither stops the run nor fails it.
TEST(TurnHookRun, ANonJsonShouldContinueAnswerChangesNothing) {
    HookRunFixture f;
    f.hooks->register_hook("agent.should_continue", "noise", FakeHook::answering("keep going!"), 0, HookKind::Filter);
    for (int i = 0; i < 3; ++i) f.provider->push(Script::text({"step"}));
    RunRequest r;
    r.prompt = "hello";
    r.min_iterations = 3;
    EXPECT_EQ(f.run(r), (std::vector<std::string>{"Text(step)", "Text(step)", "Text(step)", "Done"}));
}

// The rewrite reaches the stored row and the append action, but not the listener: the deltas went
// out as they streamed, so the events still show the original words.
TEST(TurnHookRun, PostReceiveRewritesTheStoredAnswerAndTheActionsSeeIt) {
    HookRunFixture f;
    // Answers with response_text alone and leaves tool_calls_count out, so the filter need not
    // return the whole payload.
    auto rewrite = std::make_shared<FakeHook>([](const std::string& p) {
        auto in = nlohmann::json::parse(p);
        return FilterOutcome{
            nlohmann::json{{"response_text", "[" + in["response_text"].get<std::string>() + "]"}}.dump(), false};
    });
    auto appended = std::make_shared<FakeHook>();
    auto turned = std::make_shared<FakeHook>();
    f.hooks->register_hook("message.post_receive", "rewriter", rewrite, 0, HookKind::Filter);
    f.hooks->register_hook("session.message_append", "watcher", appended, 0, HookKind::Action);
    f.hooks->register_hook("agent.turn", "watcher", turned, 0, HookKind::Action);
    f.provider->push(Script::text({"the ", "answer"}));
    RunRequest r;
    r.prompt = "hello";
    EXPECT_EQ(f.run(r), (std::vector<std::string>{"Text(the )", "Text(answer)", "Done"}));
    const std::string id = f.session_id();
    // One call with the joined text: the two chunks "the " and "answer" are filtered as a whole,
    // not piece by piece.
    EXPECT_EQ(rewrite->payloads(), std::vector<std::string>{R"({"response_text":"the answer","tool_calls_count":0})"});
    auto rows = get_session_messages(*f.sessions, id);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->back().content, "[the answer]");
    // Exactly one append is reported, the assistant's; the prompt "hello" does not reach this
    // hook.
    EXPECT_EQ(appended->payloads(), std::vector<std::string>{R"({"session_id":")" + id +
                                                             R"(","role":"assistant","content":"[the answer]"})"});
    EXPECT_EQ(turned->payloads(),
              std::vector<std::string>{R"({"session_id":")" + id +
                                       R"(","turn":1,"tool_calls":[],"total_tool_calls":[],"has_active_task":false})"});
}

// An empty response_text is a real rewrite, not a missing one: the answer "said" is replaced by
// nothing.
TEST(TurnHookRun, AnEmptyResponseTextAnswerEmptiesTheAnswer) {
    HookRunFixture f;
    f.hooks->register_hook("message.post_receive", "blank", FakeHook::answering(R"({"response_text":""})"), 0,
                           HookKind::Filter);
    for (int i = 0; i < 4; ++i) f.provider->push(Script::text({"said"}));
    RunRequest r;
    r.prompt = "hello";
    auto events = f.run(r);
    // back() on an empty vector is undefined, so the test has to stop here if no event came.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Done");
    // Nothing of the emptied answers is stored; the run gives up on them.
    auto rows = get_session_messages(*f.sessions, f.session_id());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->back().content, "(empty)");
}

// The stop phrase is checked after the messages are loaded: iterations 1
// and 2 call the model, the third stops before its call.
TEST(TurnHookRun, AStopMessageEndsTheRunFromTheThirdIteration) {
    HookRunFixture f;
    for (int i = 0; i < 5; ++i) f.provider->push(Script::text({"step"}));
    RunRequest r;
    r.prompt = "  STOP ";
    // A plain text answer would otherwise end the run after the first iteration; the minimum keeps
    // it going until the stop check applies.
    r.min_iterations = 5;
    EXPECT_EQ(f.run(r),
              (std::vector<std::string>{"Text(step)", "Text(step)",
                                        "ControlNotice(Stopped at your request.|user_requested_stop)", "Done"}));
    EXPECT_EQ(f.provider->calls(), 2u);
    const std::string log = f.log_text();
    EXPECT_NE(log.find("circuit breaker triggered session_id=" + f.session_id() +
                       " iteration=3 reason=\"Circuit breaker: user requested stop. Halting agent loop.\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("exit_reason=user_requested_stop"), std::string::npos) << log;
}

// A stop needs iteration 3 or later and a user row that is a stop phrase as a whole, once trimmed
// and lower-cased. Counting goes back from the newest row: in abort, a, <system>x, b the tagged
// row is skipped, so abort is third and stops the run, while halt before a, b, c is fourth and
// does not.
TEST(StopRequest, PhrasesAmongTheThreeNewestUserMessages) {
    // Pairs are given oldest first, so the last one is the newest message.
    auto rows = [](std::vector<std::pair<std::string, std::string>> v) {
        std::vector<ChatMessage> out;
        for (auto& [role, content] : v) {
            ChatMessage m;
            m.role = role;
            m.content = content;
            out.push_back(std::move(m));
        }
        return out;
    };
    const std::string reason = "Circuit breaker: user requested stop. Halting agent loop.";
    struct Case {
        std::string name;
        std::vector<ChatMessage> rows;
        std::uint64_t iteration;
        bool stops;
    };
    const Case cases[] = {
        {"stop in iteration 3", rows({{"user", "stop"}}), 3, true},
        {"stop in iteration 2", rows({{"user", "stop"}}), 2, false},
        {"stop in iteration 1", rows({{"user", "stop"}}), 1, false},
        {"capitals and blanks", rows({{"user", " \tPlease STOP\n"}}), 3, true},
        {"every phrase", rows({{"user", "that's enough"}}), 7, true},
        {"ok stop", rows({{"user", "OK Stop"}}), 3, true},
        // The Kelvin sign's lower case is the ASCII "k".
        {"a letter whose lower case is ASCII", rows({{"user", "BREA\u212A OUT"}}), 3, true},
        {"a no-break space around it is trimmed", rows({{"user", "\u00A0stop\u00A0"}}), 3, true},
        {"another letter stays itself", rows({{"user", "st\u00F6p"}}), 3, false},
        {"inside a sentence", rows({{"user", "stop using the cache, then go on"}}), 3, false},
        {"third newest counts", rows({{"user", "halt"}, {"assistant", "x"}, {"user", "a"}, {"user", "b"}}), 3, true},
        {"fourth newest does not", rows({{"user", "halt"}, {"user", "a"}, {"user", "b"}, {"user", "c"}}), 3, false},
        {"system-tagged rows are skipped and not counted",
         rows({{"user", "abort"}, {"user", "a"}, {"user", "<system>x"}, {"user", "b"}}), 3, true},
        {"a system-tagged stop is no stop", rows({{"user", "<system>stop"}}), 3, false},
        {"assistant stop is no stop", rows({{"assistant", "stop"}}), 3, false},
        {"no rows", {}, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = check_user_stop_request(c.rows, c.iteration);
        // Comparing the optionals checks the reason's text as well as whether there is one.
        EXPECT_EQ(got, c.stops ? std::optional<std::string>(reason) : std::nullopt);
    }
}

}  // namespace
}  // namespace orvo::agent
