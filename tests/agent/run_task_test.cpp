// What the run task starts after the loop: the chat title task and, for a
// sub-agent session, the browser clean-up.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

struct Started {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> titles;    // "chat|session"
    std::vector<std::string> cleanups;  // session ids
    void note(std::vector<std::string>& into, std::string v) {
        std::lock_guard lk(mu);
        into.push_back(std::move(v));
        cv.notify_all();
    }
};

// Runs one text answer under `key` and waits until the run's channel closes.
std::string run_once(test::StoreFixture& f, const std::shared_ptr<Started>& started, std::string key,
                     bool memory_writes_disabled) {
    RunnerServices services;
    services.sessions = f.sessions;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->push(Script::text({"ok"}));
    services.providers->replace({provider});
    services.start_chat_title = [started](const std::string& chat, const std::string& session, const std::string&) {
        started->note(started->titles, chat + "|" + session);
    };
    services.cleanup_browser_session = [started](const std::string& session) {
        started->note(started->cleanups, session);
    };
    RunRequest r;
    r.session_key = key;
    r.prompt = "hi";
    r.memory_writes_disabled = memory_writes_disabled;
    auto rx = Runner(services).run(r);
    EXPECT_TRUE(rx);
    while (true) {
        auto e = rx->recv_for(std::chrono::seconds(30));
        if (!e) {
            EXPECT_EQ(e.error(), core::RecvError::Closed);
            break;
        }
    }
    auto session = f.sessions->get_or_create(key, "");
    return session ? session->id : "";
}

TEST(RunTask, TitleTaskAndSubagentCleanup) {
    test::StoreFixture f;
    {
        // A sub-agent run: its browser session is cleaned up, and it gets no title.
        auto started = std::make_shared<Started>();
        const auto id = run_once(f, started, "subagent:parent:t1", false);
        std::unique_lock lk(started->mu);
        ASSERT_TRUE(started->cv.wait_for(lk, std::chrono::seconds(60), [&] { return !started->cleanups.empty(); }));
        EXPECT_EQ(started->cleanups, std::vector<std::string>{id});
        EXPECT_TRUE(started->titles.empty());
    }
    for (const auto& key : {std::string("subagent"), std::string("Subagent:x"), std::string("agent:a")}) {
        SCOPED_TRACE(key);
        auto started = std::make_shared<Started>();
        // Memory writes off still gives a title; only sub-agent keys clean up.
        const auto id = run_once(f, started, key, true);
        std::unique_lock lk(started->mu);
        ASSERT_TRUE(started->cv.wait_for(lk, std::chrono::seconds(60), [&] { return !started->titles.empty(); }));
        EXPECT_EQ(started->titles, std::vector<std::string>{key + "|" + id});
        EXPECT_TRUE(started->cleanups.empty());
    }
}

// The title starter reads the chat as the run left it: it is called on the
// run's task, which (with the run's channel) ends only after the starter
// returned, so the session's next run cannot have begun.
TEST(RunTask, TheRunsChannelStaysOpenWhileTheTitleStarterRuns) {
    test::StoreFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->push(Script::text({"ok"}));
    services.providers->replace({provider});
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    services.start_chat_title = [gate](const std::string&, const std::string&, const std::string&) {
        std::unique_lock lk(gate->mu);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait_for(lk, std::chrono::seconds(60), [&] { return gate->released; });
    };
    RunRequest r;
    r.session_key = "agent:a";
    r.prompt = "hi";
    auto rx = Runner(services).run(r);
    ASSERT_TRUE(rx);
    {
        std::unique_lock lk(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lk, std::chrono::seconds(60), [&] { return gate->entered; }));
    }
    // While the starter is held, the channel gives its events and then no
    // end (a starter run elsewhere would let the task end and close it).
    bool closed = false;
    while (true) {
        auto e = rx->recv_for(std::chrono::milliseconds(500));
        if (e) continue;
        closed = e.error() == core::RecvError::Closed;
        break;
    }
    EXPECT_FALSE(closed);
    {
        std::lock_guard lk(gate->mu);
        gate->released = true;
    }
    gate->cv.notify_all();
    while (true) {
        auto e = rx->recv_for(std::chrono::seconds(30));
        if (e) continue;
        EXPECT_EQ(e.error(), core::RecvError::Closed);
        break;
    }
}

TEST(RunTask, AnExchangeStoredOutsideARunAsksForItsChatsTitle) {
    test::StoreFixture f;
    auto session = f.sessions->get_or_create("agent:a:voice", "");
    ASSERT_TRUE(session);
    auto started = std::make_shared<Started>();
    RunnerServices services;
    services.sessions = f.sessions;
    services.start_chat_title = [started](const std::string& chat, const std::string& session_id,
                                          const std::string& model) {
        started->note(started->titles, chat + "|" + session_id + "|" + model);
    };
    Runner runner(services);
    runner.request_chat_title("agent:a:voice", "");  // no chat: nothing to title
    runner.request_chat_title("agent:a:voice", "chat-7");
    std::unique_lock lk(started->mu);
    ASSERT_TRUE(started->cv.wait_for(lk, std::chrono::seconds(60), [&] { return !started->titles.empty(); }));
    // The job picks its own model.
    EXPECT_EQ(started->titles, std::vector<std::string>{"chat-7|" + session->id + "|"});
}

}  // namespace
}  // namespace orvo::agent
