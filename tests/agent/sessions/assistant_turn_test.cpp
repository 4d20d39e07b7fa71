// The stored assistant turn: an answer the session cannot keep ends the run
// with an error before any of its tool calls is looked at.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "db/store.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using ai::StreamEvent;
using test::Script;
using test::ScriptedProvider;

// Makes the database refuse assistant rows and checks that the run then ends with that error,
// after one provider call and with only the user's message stored. drain flattens the run's
// channel into strings, failures with their message and text or tool events by kind name, until a
// done event or a failed receive. The test expects the error as the last string and compares the
// ones before it with the case's list.
std::vector<std::string> drain(RunEventReceiver& rx) {
    std::vector<std::string> out;
    while (true) {
        auto e = rx.recv_for(std::chrono::seconds(30));
        if (!e) return out;
        if (const auto* f = std::get_if<RunFailed>(&*e)) out.push_back("Error(" + f->message + ")");
        if (std::holds_alternative<ToolStart>(*e) || std::holds_alternative<TextDelta>(*e)) {
            out.push_back(std::string(kind_name(*e)));
        }
        if (is_done(*e)) return out;
    }
}

TEST(AssistantTurn, AnAnswerThatCannotBeStoredEndsTheRunWithAnError) {
    const ai::ToolCall call{"c1", "os", nlohmann::json{{"action", "write"}}, std::nullopt};
    struct Case {
        const char* name;
        Script answer;
        std::vector<std::string> events;
    };
    std::vector<Case> cases;
    cases.push_back({"text", Script::text({"answer"}), {"Text"}});
    cases.push_back(
        {"text and a tool call",
         Script::answer({StreamEvent::text_delta("writing"), StreamEvent::tool(call), StreamEvent::done("tool_calls")}),
         {"Text", "ToolCall"}});
    // Not const, because the case's answer is moved into the provider below.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreFixture f;
        {
            auto conn = db::get_conn(*f.store);
            ASSERT_TRUE(conn);
            // RAISE(ABORT) makes the insert fail with the given text, which the error is searched
            // for later. The WHEN clause limits this to assistant rows, so the user's message is
            // still stored.
            ASSERT_TRUE(
                (*conn)->execute("CREATE TRIGGER refuse_assistant BEFORE INSERT ON chat_messages "
                                 "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                                 {}));
        }
        RunnerServices services;
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        auto provider = std::make_shared<ScriptedProvider>("p");
        provider->push(std::move(c.answer));
        // A spare answer: a run that wrongly went on would use it and show up as a second call.
        provider->push(Script::text({"a second call"}));
        services.providers->replace({provider});
        RunRequest r;
        r.session_key = "agent:a1:web";
        r.prompt = "hello";
        r.agent_id = "a1";
        Runner runner(services);
        auto rx = runner.run(r);
        ASSERT_TRUE(rx) << rx.error().message;
        auto events = drain(*rx);
        ASSERT_FALSE(events.empty());
        // The last entry is left out because it is the error, matched by parts below. The check
        // for an empty list above keeps end() - 1 valid.
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.end() - 1), c.events);
        EXPECT_NE(events.back().find("Agent error: Failed to save assistant message: "), std::string::npos)
            << events.back();
        EXPECT_NE(events.back().find("disk full"), std::string::npos) << events.back();
        EXPECT_EQ(provider->calls(), 1u);
        auto session = f.sessions->get_or_create("agent:a1:web", "");
        ASSERT_TRUE(session);
        auto rows = get_session_messages(*f.sessions, session->id);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);  // the user's message only: no tool row
        EXPECT_EQ(rows->front().role, "user");
    }
}

}  // namespace
}  // namespace orvo::agent
