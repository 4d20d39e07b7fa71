// A chat run whose answer promises more work carries on by itself: the
// checks after a run, one by one, and a whole chain over /ws.
#include "server/chat/auto_continue.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/goals/auto_continue_judge.h"
#include "agent/goals/goal_tracker.h"
#include "agent/run_request.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "server/runs/run_registry.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/model_requests.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using agent::test::ScriptedProvider;

constexpr const char* kContinue = R"({"verdict":"continue","reason":"list not finished"})";
const std::string kContinuation =
    "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet: list not finished. "
    "Keep going and finish it.";

struct Checks {
    Checks() {
        env.unset("ORVO_AUTO_CONTINUE");
        services.goals = std::make_shared<agent::goals::GoalTracker>();
        services.run_registry = RunRegistry::create();
        services.providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{judge});
        services.start_chat_run = [this](ChatRunRequest r) {
            std::lock_guard lk(mu);
            started.push_back(std::move(r));
        };
        run.request.session_key = "s";
        run.request.agent_id = "a1";
        run.request.lane = "main";
        run.request.channel = "web";
        run.request.display_name = "Ada";
        run.request.origin = tools::Origin::Comm;
        run.request.context = "a note";
        run.request.images.push_back(ai::ImageContent{});
        run.request.queued_message_id = "q1";
        run.final_response = "Here are three. I'll now do the rest.";
        services.goals->record_user_message("s", "List ten things.");
    }

    void judge_says(const char* text) { judge->push(Script::text({text})); }
    bool check() { return auto_continue_after_run(services, run); }

    orvo::test::EnvGuard env;
    std::shared_ptr<ScriptedProvider> judge = std::make_shared<ScriptedProvider>("judge");
    AutoContinueServices services;
    FinishedRun run;
    std::mutex mu;
    std::vector<ChatRunRequest> started;
};

TEST(AutoContinue, AContinueVerdictStartsTheContinuationRun) {
    Checks c;
    // The finished run's own registration never counts as another run.
    auto own = c.services.run_registry->register_run("s", "a1", "Ada", "comm", "web", std::nullopt,
                                                     core::CancellationToken());
    c.run.run_id = own.run_id();
    c.judge_says(kContinue);
    EXPECT_TRUE(c.check());
    ASSERT_EQ(c.started.size(), 1u);
    const auto& next = c.started[0];
    EXPECT_EQ(next.prompt, kContinuation);
    EXPECT_EQ(next.session_key, "s");
    EXPECT_EQ(next.agent_id, "a1");
    EXPECT_EQ(next.display_name, "Ada");
    EXPECT_EQ(next.origin, tools::Origin::Comm);
    EXPECT_TRUE(next.images.empty());
    EXPECT_FALSE(next.context);
    EXPECT_FALSE(next.queued_message_id);
    EXPECT_FALSE(next.cancel.is_cancelled());
    // The judge saw the user's prompt and the answer.
    ASSERT_EQ(c.judge->calls(), 1u);
    EXPECT_NE(c.judge->requests()[0].messages[0].content.find("List ten things."), std::string::npos);
}

TEST(AutoContinue, RunsThatMustNotGoOnAreNeverJudged) {
    struct Case {
        const char* name;
        std::function<void(Checks&)> set;
    };
    const std::vector<Case> cases{
        {"switched off", [](Checks& c) { c.env.set("ORVO_AUTO_CONTINUE", "off"); }},
        {"error", [](Checks& c) { c.run.had_error = true; }},
        {"cancelled", [](Checks& c) { c.run.cancelled = true; }},
        {"sub-agent", [](Checks& c) { c.run.request.session_key = "subagent:x"; }},
        {"blank answer", [](Checks& c) { c.run.final_response = " \n\t"; }},
        {"no entry", [](Checks& c) { c.run.request.session_key = "other"; }},
        {"empty prompt", [](Checks& c) { c.services.goals->record_user_message("s", ""); }},
        {"budget spent",
         [](Checks& c) {
             for (int i = 0; i < 5; ++i) c.services.goals->take_continuation("s");
         }},
        {"another run",
         [](Checks& c) {
             static RunHandle keep;
             keep = c.services.run_registry->register_run("s", "main", "Orvo", "user", "web", std::nullopt,
                                                          core::CancellationToken());
         }},
    };
    for (const auto& k : cases) {
        Checks c;
        c.judge_says(kContinue);
        k.set(c);
        EXPECT_FALSE(c.check()) << k.name;
        EXPECT_EQ(c.judge->calls(), 0u) << k.name;
        EXPECT_TRUE(c.started.empty()) << k.name;
    }
}

TEST(AutoContinue, TheLogSaysWhyItStopped) {
    orvo::test::LogCapture logs;
    {
        Checks c;
        for (int i = 0; i < 5; ++i) c.services.goals->take_continuation("s");
        EXPECT_FALSE(c.check());
    }
    {
        // A user message arrives while the judge thinks.
        Checks c;
        RunHandle user_run;
        Script s = Script::text({kContinue});
        s.while_answering = [&] {
            user_run = c.services.run_registry->register_run("s", "main", "Orvo", "user", "web", std::nullopt,
                                                             core::CancellationToken());
        };
        c.judge->push(std::move(s));
        EXPECT_FALSE(c.check());
        EXPECT_EQ(c.judge->calls(), 1u);
        EXPECT_TRUE(c.started.empty());
        // The budget is untouched.
        EXPECT_TRUE(c.services.goals->continuation_allowed("s"));
    }
    {
        Checks c;
        c.judge_says(R"({"verdict":"done"})");
        EXPECT_FALSE(c.check());
        EXPECT_TRUE(c.started.empty());
    }
    auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "auto-continue: budget exhausted"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "auto-continue: preempted during judging"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "dispatching continuation"), 0u);
}

// Answers the agent's requests with a promise and the judge's with
// "continue", recording both.
class PromisingModel final : public ai::Provider {
public:
    std::string id() const override { return "promising"; }
    std::string name() const override { return "promising"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        const bool judging = request.system.starts_with("You judge whether an AI assistant finished its turn");
        std::string all = request.system;
        for (const auto& m : request.messages) all += "\n" + m.content;
        if (!judging && orvo::test::is_side_call(all)) return answer("{}");
        {
            std::lock_guard lk(mu_);
            (judging ? judge_ : agent_).push_back(request);
        }
        return answer(judging ? kContinue : "I'll now do the rest.");
    }
    std::vector<ai::ChatRequest> agent() const {
        std::lock_guard lk(mu_);
        return agent_;
    }
    std::size_t judged() const {
        std::lock_guard lk(mu_);
        return judge_.size();
    }

private:
    static ai::StreamResult answer(std::string text) {
        auto [tx, rx] = ai::make_stream_channel();
        tx.send(ai::StreamEvent::text_delta(std::move(text)));
        tx.send(ai::StreamEvent::done("end_turn"));
        return std::move(rx);
    }

    mutable std::mutex mu_;
    std::vector<ai::ChatRequest> agent_;
    std::vector<ai::ChatRequest> judge_;
};

// The newest user text of a request, past the reminders the run appends.
std::string last_user_text(const ai::ChatRequest& r) {
    for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it) {
        if (it->role == "user" && !it->content.starts_with("<system-reminder>")) return it->content;
    }
    return {};
}

TEST(AutoContinue, APromiseOverTheSocketGoesOnFiveTimesThenStops) {
    orvo::test::EnvGuard env;
    env.unset("ORVO_AUTO_CONTINUE");
    orvo::test::LogCapture logs;
    SocketApp app({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)});
    auto model = std::make_shared<PromisingModel>();
    app.state.providers()->replace({model});
    app.state.goals() = std::make_shared<agent::goals::GoalTracker>();
    app.serve();
    auto c = app.session();
    c->send(R"({"type":"chat","message_id":"m-1","data":{"prompt":"List ten things.","session_id":"ac"}})");
    ASSERT_TRUE(orvo::test::eventually([&] {
        return orvo::test::LogCapture::count(logs.text(), "auto-continue: budget exhausted") == 1 &&
               !app.state.run_registry()->has_session_run("ac");
    })) << model->agent().size() << " agent requests, " << model->judged() << " judged";
    auto agent = model->agent();
    ASSERT_EQ(agent.size(), 6u);
    EXPECT_EQ(model->judged(), 5u);
    EXPECT_EQ(last_user_text(agent[0]), "List ten things.");
    for (std::size_t i = 1; i < agent.size(); ++i) EXPECT_EQ(last_user_text(agent[i]), kContinuation) << i;
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "auto-continue: budget exhausted"), 1u);
}

}  // namespace
}  // namespace orvo::server::test
