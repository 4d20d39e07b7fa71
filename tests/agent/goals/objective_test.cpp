// Objective detection: the classifier's prompt and conversation lines, the
// cleaning and strict reading of its answer, what each answer stores in a
// real SQLite session row and the work-mode table, the side call itself on a
// scripted provider, and a run that starts it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "agent/goals/objective.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "qapp/hooks/hook_registry.h"
#include "support/eventually.h"
#include "support/fake_hook.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

// Counts UTF-8 characters by skipping continuation bytes, which have the bit pattern 10xxxxxx. The
// arrow "\xE2\x86\x92" is three bytes but adds 1, since only its first byte is counted.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Sets only the role and the content and leaves the other message fields at their defaults, so the
// expected lines can depend on nothing else.
std::vector<ChatMessage> rows(std::vector<std::pair<std::string, std::string>> v) {
    std::vector<ChatMessage> out;
    for (auto& [role, content] : v) {
        ChatMessage m;
        m.role = role;
        m.content = content;
        out.push_back(std::move(m));
    }
    return out;
}

TEST(Objective, PromptTemplate) {
    // Each slot is filled with the two characters "{}", which belong to the 2738. The count is in
    // characters and not bytes because the template contains multi-byte arrows.
    const std::string with_slots = objective_prompt("{}", "{}", "{}");
    EXPECT_EQ(char_count(with_slots), 2738u);
    const std::string p = objective_prompt("fix the login bug", "[user]: hi", "hi");
    // Fixes the order of the arguments: the current objective, the conversation, then the latest
    // message. Two of them are similar strings, so swapping them would compile without complaint.
    EXPECT_TRUE(
        p.starts_with("You are classifying whether a user has started a NEW task or is continuing their "
                      "current one.\n\nCurrent objective: fix the login bug\nRecent conversation:\n[user]: "
                      "hi\nLatest user message: hi\n\nRespond with ONLY one JSON line, no markdown fences:\n"
                      "{\"action\": \"set\", \"objective\": \"concise 1-sentence objective\", \"mode\": "
                      "\"normal\"}\nOR {\"action\": \"update\", "))
        << p;
    EXPECT_NE(p.find("\nOR {\"action\": \"clear\"}\nOR {\"action\": \"keep\"}\n\nThe \"mode\" field (required for "
                     "\"set\" and \"update\") classifies HOW the agent should work:\n"),
              std::string::npos);
    EXPECT_NE(p.find("   - Current: \"build the dashboard\" \xE2\x86\x92 User: \"use a bar chart instead\" "
                     "\xE2\x86\x92 **keep** (feedback on same work)\n\n5. **When objective is \"none\"**"),
              std::string::npos);
    // With the opening and two middle passages checked above, this pins the end, so a cut-off
    // template can't pass.
    EXPECT_TRUE(p.ends_with("but they can't unstick an agent that's persisting on a finished objective.")) << p;
}

TEST(Objective, RecentConversationLines) {
    const std::string long_ascii(300, 'a');
    // Byte 200 falls inside the two-byte "é" that starts at byte 199.
    const std::string split = std::string(199, 'b') + "\xC3\xA9" + std::string(99, 'c');
    struct Case {
        std::string name;
        std::vector<ChatMessage> rows;
        std::string expected;
    };
    // The window is the last six rows, taken before roles are filtered. In the seven-row case
    // "old" falls out, and the tool and system rows still use up places, leaving three lines. Six
    // tool rows push the user's "x" out completely, which reads the same as no rows at all. The
    // 200 limit is in bytes: in the split case a plain cut would keep half of a character, so 199
    // bytes stay, and the dots are added after the cut.
    const Case cases[] = {
        {"only the first message", rows({{"user", "build me a site"}}), "[user]: build me a site"},
        {"tool and system rows take places but give no lines",
         rows({{"user", "old"},
               {"user", "a"},
               {"tool", "t"},
               {"system", "s"},
               {"assistant", "b"},
               {"tool", "t"},
               {"user", "c"}}),
         "[user]: a\n[assistant]: b\n[user]: c"},
        {"six tool rows",
         rows(
             {{"user", "x"}, {"tool", "1"}, {"tool", "2"}, {"tool", "3"}, {"tool", "4"}, {"tool", "5"}, {"tool", "6"}}),
         "(no prior messages)"},
        {"no rows", {}, "(no prior messages)"},
        {"long content is cut at 200 bytes", rows({{"user", long_ascii}}), "[user]: " + std::string(200, 'a') + "..."},
        {"cut before a split character", rows({{"user", split}}), "[user]: " + std::string(199, 'b') + "..."},
        {"exactly 200 bytes stay whole", rows({{"user", std::string(200, 'z')}}), "[user]: " + std::string(200, 'z')},
        {"a call-only answer and line feeds", rows({{"assistant", ""}, {"user", "one\ntwo"}}),
         "[assistant]: \n[user]: one\ntwo"},
        {"role compared exactly", rows({{"User", "x"}, {"user", "y"}}), "[user]: y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recent_conversation(c.rows), c.expected);
    }
    // Later rows with other roles don't hide the last user message, and a conversation without a
    // user row gives an empty string.
    EXPECT_EQ(latest_user_message(rows({{"user", "a"}, {"assistant", "b"}, {"user", "c"}, {"tool", "d"}})), "c");
    EXPECT_EQ(latest_user_message(rows({{"assistant", "b"}})), "");
}

TEST(Objective, CleaningAndReadingTheAnswer) {
    struct Case {
        std::string answer;
        std::optional<ObjectiveResult> result;
    };
    // Fences are removed repeatedly from both ends, but only there: after "Sure!" the fence stays
    // and the text fails to parse. The reading is strict about what it uses, so a missing action,
    // a repeated key, a null objective, an array or trailing words are all refused. It is lenient
    // about the rest: an unknown key is ignored, and an absent objective or mode becomes an empty
    // string.
    const Case cases[] = {
        {R"({"action": "set", "objective": "ship it", "mode": "normal"})", ObjectiveResult{"set", "ship it", "normal"}},
        {"```json\n{\"action\": \"keep\"}\n```", ObjectiveResult{"keep", "", ""}},
        {"  ```\n{\"action\": \"clear\"}```  ", ObjectiveResult{"clear", "", ""}},
        {"```json```json{\"action\":\"keep\"}``````", ObjectiveResult{"keep", "", ""}},
        {R"({"action":"set","objective":"x","extra":[1]})", ObjectiveResult{"set", "x", ""}},
        {"Sure! ```json\n{\"action\": \"keep\"}\n```", std::nullopt},
        {R"({"objective": "no action"})", std::nullopt},
        {R"({"action": "set", "action": "keep"})", std::nullopt},
        {R"({"action": "set", "objective": null})", std::nullopt},
        {R"({"action": "keep"} and then)", std::nullopt},
        {R"(["set", "x", "normal"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto got = read_objective_result(clean_objective_answer(c.answer));
        EXPECT_EQ(got.has_value(), c.result.has_value()) << (got ? "" : got.error());
        // The values are compared only when both sides have one; a mismatch in presence has
        // already been reported above, together with the reader's error.
        if (got && c.result) {
            EXPECT_EQ(*got, *c.result);
        }
    }
}

// Opens one real session and keeps its id, which is the key for both the stored task and the work
// mode.
struct SessionFixture : test::StoreFixture {
    SessionFixture() {
        auto s = sessions->get_or_create("agent:a1:web", "");
        if (!s) ADD_FAILURE() << "no session";
        id = s->id;
    }
    // A failed read gives "<error>", so it can't be mistaken for a session whose task is empty.
    std::string task() { return sessions->store()->get_session_active_task(id).value_or("<error>"); }
    std::string id;
};

TEST(Objective, WhatEachAnswerStores) {
    struct Case {
        std::string name;
        std::string task_before, mode_before;
        ObjectiveResult answer;
        std::string task_after, mode_after;
    };
    // Only "set", "update" and "clear", spelled exactly so, change anything. The first two need an
    // objective; without one even a given mode is ignored. They differ when the mode is missing:
    // from "research", "set" leaves no mode, since the work is new, while "update" keeps
    // "research". "clear" empties both and ignores whatever else the answer carries.
    const Case cases[] = {
        {"set with a mode", "", "", {"set", "compare laptops", "research"}, "compare laptops", "research"},
        {"set without a mode removes the mode", "old", "research", {"set", "new", ""}, "new", ""},
        {"set without an objective changes nothing", "old", "normal", {"set", "", "research"}, "old", "normal"},
        {"update without a mode keeps the mode",
         "old",
         "research",
         {"update", "old and more", ""},
         "old and more",
         "research"},
        {"update with a mode sets it", "old", "normal", {"update", "refined", "research"}, "refined", "research"},
        {"update without an objective changes nothing", "old", "normal", {"update", "", "research"}, "old", "normal"},
        {"clear", "old", "research", {"clear", "ignored", "normal"}, "", ""},
        {"Clear is not clear", "old", "normal", {"Clear", "", ""}, "old", "normal"},
        {"keep with an objective", "old", "normal", {"keep", "other", "research"}, "old", "normal"},
        {"unknown action", "old", "normal", {"restart", "other", ""}, "old", "normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store and a new table for each case keep one case's task or mode from leaking into
        // the next.
        SessionFixture f;
        WorkModeTable modes;
        // An empty task is not written, so the first case starts from a session that never had
        // one.
        if (!c.task_before.empty()) {
            ASSERT_TRUE(f.sessions->store()->set_session_active_task(f.id, c.task_before));
        }
        // The mode is set even when it is empty, which must read the same as never set; the check
        // after the loop covers a session that the table doesn't know.
        modes.set_work_mode(f.id, c.mode_before);
        apply_objective(*f.sessions->store(), modes, f.id, c.answer);
        EXPECT_EQ(f.task(), c.task_after);
        EXPECT_EQ(modes.get_work_mode(f.id), c.mode_after);
    }
    WorkModeTable modes;
    EXPECT_EQ(modes.get_work_mode("unknown"), "");
}

// The classifier's call on a scripted provider: the request's shape, and
// what its answer, an error event and a hung stream leave behind.
TEST(Objective, TheSideCall) {
    SessionFixture f;
    ASSERT_TRUE(
        f.sessions->append_message(f.id, "user", "find me cheap flights", std::nullopt, std::nullopt, std::nullopt));
    auto provider = std::make_shared<ScriptedProvider>("p");
    auto concurrency = std::make_shared<concurrency::ConcurrencyController>(1);
    auto tracker = std::make_shared<ObjectiveTracker>();
    // Short enough that the hung stream further down ends quickly, and still ample for the
    // scripted answers.
    tracker->detection_timeout = std::chrono::milliseconds(300);
    ObjectiveDetection d{f.id, "find me cheap flights", provider, f.sessions, concurrency, tracker};

    // The answer arrives in two pieces split in the middle of the object, so the text has to be
    // joined before the fences are removed and the JSON is read.
    provider->push(Script::text(
        {"```json\n{\"action\": \"set\", \"objective\": \"Find cheap flights\", ", "\"mode\": \"research\"}\n```"}));
    detect_objective(d);
    EXPECT_EQ(f.task(), "Find cheap flights");
    EXPECT_EQ(tracker->work_modes.get_work_mode(f.id), "research");
    ASSERT_EQ(provider->calls(), 1u);
    const auto r = provider->requests()[0];
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].role, "user");
    // A session without a task is presented as "none", the word that the prompt's own rules use
    // for that state.
    EXPECT_EQ(r.messages[0].content,
              objective_prompt("none", "[user]: find me cheap flights", "find me cheap flights"));
    EXPECT_EQ(r.max_tokens, 256);
    EXPECT_EQ(r.temperature, 0.0);
    EXPECT_TRUE(r.system.empty());
    EXPECT_TRUE(r.model.empty());
    EXPECT_TRUE(r.tools.empty());
    EXPECT_FALSE(r.enable_thinking);

    // The stored objective is the current one of the next detection.
    provider->push(Script::answer(
        {ai::StreamEvent::text_delta(R"({"action": "clear"})"), ai::StreamEvent::failure("overloaded")}));
    // The text before the failure is a complete, valid "clear". If the error were ignored, the
    // stored task would now be empty.
    detect_objective(d);
    EXPECT_NE(provider->requests()[1].messages[0].content.find("Current objective: Find cheap flights\n"),
              std::string::npos);
    EXPECT_EQ(f.task(), "Find cheap flights");  // the error event changed nothing

    // The last event is removed so that the stream never reports its end, and holding it open
    // keeps it from closing. Only the tracker's 300 ms limit can end this detection.
    Script hung = Script::text({R"({"action": "clear"})"}, std::nullopt);
    hung.events.pop_back();  // no end of stream: the text only
    hung.hold_open = true;
    provider->push(std::move(hung));
    detect_objective(d);
    EXPECT_EQ(f.task(), "Find cheap flights");  // timed out: nothing stored
    EXPECT_EQ(concurrency->held(), 0u);         // and its permit is back

    // Here the call itself is refused, unlike the earlier failure, which arrived inside a stream
    // that had already started.
    provider->push(Script::fails(ai::ProviderError::request("refused")));
    detect_objective(d);
    EXPECT_EQ(f.task(), "Find cheap flights");

    // An empty latest message gives nothing to classify, so the provider must not be called at
    // all. The count is taken beforehand and compared, because the earlier steps have already made
    // calls.
    const auto calls = provider->calls();
    d.latest_user_message.clear();
    detect_objective(d);
    EXPECT_EQ(provider->calls(), calls);
}

// A provider answering the classifier with `objective_answer` and every
// other request with a text answer.
class ClassifyingProvider final : public ai::Provider {
public:
    explicit ClassifyingProvider(std::string objective_answer) : answer_(std::move(objective_answer)) {}
    std::string id() const override { return "p"; }
    std::string name() const override { return "p"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return true; }
    // The answer is chosen from the request and not from a queue, because the run and the
    // detection use the same provider and may ask in either order.
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        // Has to match the opening of objective_prompt. If that wording changes, the classifier
        // gets "done", which isn't JSON, and no objective is ever stored.
        const bool classify =
            !request.messages.empty() && request.messages[0].content.starts_with("You are classifying whether a user");
        // Both events fit into the channel's 8 places, so they can be sent before anyone reads
        // from it.
        auto [tx, rx] = core::channel<ai::StreamEvent>(8);
        tx.send(ai::StreamEvent::text_delta(classify ? answer_ : "done"));
        tx.send(ai::StreamEvent::done("end_turn"));
        return std::move(rx);
    }

private:
    std::string answer_;
};

// A run starts the detection; it stores the objective without the run
// waiting for it, and the next run's loop carries it.
TEST(Objective, ARunStartsTheDetectionAndTheNextRunSeesTheObjective) {
    SessionFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.objectives = std::make_shared<ObjectiveTracker>();
    services.hooks = std::make_shared<qapp::HookRegistry>();
    // The hook is the test's view into the run loop: its recorded payloads show whether the loop
    // knew of an active task.
    auto watcher = std::make_shared<orvo::test::FakeHook>();
    services.hooks->register_hook("agent.should_continue", "watcher", watcher, 0, qapp::HookKind::Filter);
    services.providers->replace({std::make_shared<ClassifyingProvider>(
        R"({"action": "set", "objective": "Plan the launch", "mode": "normal"})")});
    Runner runner(services);
    auto go = [&](std::string prompt) {
        RunRequest r;
        // The same key as the fixture's, so the run works on the session whose row the test reads
        // through f.id.
        r.session_key = "agent:a1:web";
        r.agent_id = "a1";
        r.prompt = std::move(prompt);
        auto rx = runner.run(std::move(r));
        // A failure here leaves only the lambda, not the test, so the checks after each call still
        // run.
        ASSERT_TRUE(rx);
        // The 30 seconds limit the wait for each event, not the length of the whole run.
        while (auto e = rx->recv_for(std::chrono::seconds(30))) {
            if (is_done(*e)) break;
        }
    };
    go("let's plan the launch");
    // The run can finish before the detection does, so the task is polled for. The second run must
    // not start until it is stored, or its loop could still see no objective.
    orvo::test::eventually([&] { return f.task() == "Plan the launch"; }, std::chrono::seconds(30),
                           std::chrono::milliseconds(5));
    ASSERT_EQ(f.task(), "Plan the launch");
    EXPECT_EQ(services.objectives->work_modes.get_work_mode(f.id), "normal");
    go("and the budget");
    // Guards the calls to back() below, which are undefined on an empty vector.
    ASSERT_FALSE(watcher->payloads().empty());
    // The most recent payload is the one to read, since the first run could have called the hook
    // before any objective existed.
    EXPECT_NE(watcher->payloads().back().find(R"("has_active_task":true)"), std::string::npos)
        << watcher->payloads().back();
}

}  // namespace
}  // namespace orvo::agent
