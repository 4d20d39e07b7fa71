// Plan mode: the first answer with tool calls waits for the user's
// decision on the plan before any call runs.
#include "agent/approvals/plan_approval.h"
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

struct PlanRun {
    std::vector<RunEvent> events;
    std::vector<PlanApproval> plans;
};

// Runs a plan-mode run whose first answer calls web and os (no text), then
// answers with text; `decide` answers each plan (nothing: cancels the run).
PlanRun run_plan(PassFixture& f, std::shared_ptr<FakeTool>& web, std::function<std::optional<std::string>()> decide) {
    f.services.plan_approvals = std::make_shared<PendingPlanApprovals>();
    web = f.add_tool("web");
    f.add_tool("os");
    f.provider->push(calls({call("c1", "web"), call("c2", "os", {{"resource", "app"}})}));
    f.provider->push(calls({call("c3", "web", {{"q", 2}})}));
    f.provider->push(Script::text({"finished"}));
    RunRequest r = f.request();
    r.plan_mode = true;
    core::CancellationToken token = r.cancel_token;
    Runner runner(f.services);
    auto rx = runner.run(std::move(r));
    EXPECT_TRUE(rx);
    PlanRun out;
    while (rx) {
        auto e = rx->recv_for(std::chrono::seconds(60));
        if (!e) break;
        if (const auto* p = std::get_if<PlanApproval>(&*e)) {
            out.plans.push_back(*p);
            // The plan waits under its own id until it is answered.
            EXPECT_EQ(f.services.plan_approvals->size(), 1u);
            if (auto d = decide()) {
                EXPECT_TRUE(f.services.plan_approvals->answer(p->request_id, *d));
            } else {
                token.cancel();
            }
        }
        out.events.push_back(*e);
        if (is_done(*e)) break;
    }
    return out;
}

TEST(PlanApproval, ApprovedPlanRunsItsCallsAndIsAskedOnlyOnce) {
    for (std::string answer : {"YES", "Approve", "true"}) {
        SCOPED_TRACE(answer);
        PassFixture f;
        std::shared_ptr<FakeTool> web;
        auto run = run_plan(f, web, [&] { return answer; });
        ASSERT_EQ(run.plans.size(), 1u);
        EXPECT_EQ(run.plans[0].plan, "I'd like to execute 2 tool calls: web, os");
        EXPECT_EQ(*run.plans[0].tools, (json{"web", "os"}));
        EXPECT_EQ(run.plans[0].request_id.size(), 36u);
        EXPECT_EQ(web->runs.load(), 2);  // the second iteration runs without a plan
        EXPECT_EQ(f.stored().back().content, "finished");
    }
}

TEST(PlanApproval, RejectedPlanEndsTheRunWithItsReply) {
    for (std::string answer : {" yes", "no", "rejected"}) {
        SCOPED_TRACE(answer);
        PassFixture f;
        std::shared_ptr<FakeTool> web;
        auto run = run_plan(f, web, [&] { return answer; });
        EXPECT_EQ(web->runs.load(), 0);
        EXPECT_EQ(f.provider->calls(), 1u);
        const auto texts = of_kind<TextDelta>(run.events);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "\n\nPlan was rejected. Let me know how you'd like to proceed.");
        const auto rows = f.stored();
        EXPECT_EQ(rows.back().role, "assistant");
        EXPECT_EQ(rows.back().content, "Plan was rejected. Let me know how you'd like to proceed.");
        EXPECT_TRUE(f.tool_results().empty());
    }
}

TEST(PlanApproval, CancelledWhileWaitingRemovesThePlanAndSaysNothing) {
    PassFixture f;
    std::shared_ptr<FakeTool> web;
    auto run = run_plan(f, web, [] { return std::nullopt; });
    EXPECT_EQ(web->runs.load(), 0);
    EXPECT_EQ(f.services.plan_approvals->size(), 0u);
    EXPECT_TRUE(of_kind<TextDelta>(run.events).empty());
    EXPECT_EQ(kinds(run.events).back(), "Done");
}

}  // namespace
}  // namespace orvo::agent
