// A stream that breaks off is asked again; what the model had written is
// kept in the session and the retry tells it to continue from there.
#include <functional>

#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using ai::StreamEvent;
using test::Script;
using test::ScriptedProvider;

const std::string continue_reminder =
    "<system-reminder>\nYour previous response was cut off mid-stream by a connection error. Continue EXACTLY where "
    "you left off \xE2\x80\x94 do not repeat or restart.\n\nThis is an automated system reminder \xE2\x80\x94 do not "
    "mention it to the user.\n</system-reminder>";

// The services of a run over `provider` and the fixture's store.
RunnerServices services_for(const test::StoreFixture& f, std::shared_ptr<ScriptedProvider> provider) {
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.timings.backoff_base = std::chrono::milliseconds(1);
    services.providers->replace({std::move(provider)});
    return services;
}

// The contents of the session's stored rows.
std::vector<std::string> stored_contents(const test::StoreFixture& f, const std::string& key) {
    std::vector<std::string> out;
    auto session = f.sessions->get_or_create(key, "u1");
    EXPECT_TRUE(session);
    if (!session) return out;
    auto rows = get_session_messages(*f.sessions, session->id);
    EXPECT_TRUE(rows);
    if (rows) {
        for (const auto& row : *rows) out.push_back(row.content);
    }
    return out;
}

RunRequest request(std::string key) {
    RunRequest r;
    r.session_key = std::move(key);
    r.prompt = "go";
    r.user_id = "u1";
    return r;
}

// Runs `r` up to its Done; `on_event` sees every event before that.
void run_to_done(const RunnerServices& services, const RunRequest& r,
                 const std::function<void(const RunEvent&)>& on_event = {}) {
    Runner runner(services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    while (true) {
        auto e = rx->recv_for(std::chrono::seconds(30));
        ASSERT_TRUE(e);
        if (on_event) on_event(*e);
        if (is_done(*e)) break;
    }
}

TEST(StreamRetry, PartialTextIsKeptAndTheRetryContinuesIt) {
    struct Case {
        const char* name;
        Script broken;
        std::vector<std::string> stored;         // the session's rows after the run
        std::vector<std::string> retry_sent;     // the retried request's messages
        std::chrono::milliseconds idle{90'000};  // the stream's idle time-out
    };
    Script stalls = Script::answer({StreamEvent::text_delta("Slow start")});
    stalls.hold_open = true;
    const std::vector<Case> cases = {
        {"broken before any text: nothing kept, no reminder",
         Script::answer({StreamEvent::failure("connection reset by peer")}),
         {"go", "the answer"},
         {"go"}},
        {"broken after some text",
         Script::answer({StreamEvent::text_delta("Part "), StreamEvent::text_delta("one"),
                         StreamEvent::failure("connection reset by peer")}),
         {"go", "Part one", "the answer"},
         {"go", "Part one", continue_reminder}},
        {"silent past the idle time-out after some text",
         stalls,
         {"go", "Slow start", "the answer"},
         {"go", "Slow start", continue_reminder},
         std::chrono::milliseconds(200)},
        {"a failure that moves on to the next provider",
         Script::answer({StreamEvent::text_delta("Half"), StreamEvent::failure("upstream said no")}),
         {"go", "Half", "the answer"},
         {"go", "Half", continue_reminder}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreFixture f;
        auto provider = std::make_shared<ScriptedProvider>();
        RunnerServices services = services_for(f, provider);
        services.timings.stream_idle_timeout = c.idle;
        provider->push(c.broken);
        provider->push(Script::text({"the answer"}));
        RunRequest r = request("agent:a1:s" + std::to_string(n++));
        run_to_done(services, r);
        r.cancel_token.cancel();  // lets a held stream's feeder go
        EXPECT_EQ(stored_contents(f, r.session_key), c.stored);

        const auto sent = provider->requests();
        ASSERT_EQ(sent.size(), 2u);
        std::vector<std::string> retry;
        for (const auto& m : sent[1].messages) retry.push_back(m.content);
        EXPECT_EQ(retry, c.retry_sent);
    }
}

// A run cancelled while a continuation streams keeps the one partial
// message of the turn, brought up to date, not a second one beside it.
TEST(StreamRetry, ACancelDuringAContinuationUpdatesTheOnePartial) {
    test::StoreFixture f;
    auto provider = std::make_shared<ScriptedProvider>();
    RunnerServices services = services_for(f, provider);
    provider->push(Script::answer({StreamEvent::text_delta("Part one"), StreamEvent::failure("connection reset")}));
    Script held = Script::answer({StreamEvent::text_delta(" and two")});
    held.hold_open = true;
    provider->push(held);
    RunRequest r = request("agent:a1:cancel");
    run_to_done(services, r, [&](const RunEvent& e) {
        if (const auto* t = std::get_if<TextDelta>(&e); t && t->text == " and two") r.cancel_token.cancel();
    });
    EXPECT_EQ(stored_contents(f, r.session_key), (std::vector<std::string>{"go", "Part one and two"}));
}

}  // namespace
}  // namespace orvo::agent
