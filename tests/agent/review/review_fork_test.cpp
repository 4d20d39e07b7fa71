// The self-improvement review: which runs count, the tenth one's review
// over a copy of the conversation, and what it may do.
#include <thread>

#include "agent/review/review_fork.h"
#include "core/uuid.h"
#include "db/entity_config_queries.h"
#include "support/eventually.h"
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

TEST(ReviewFork, LearningModesThatAskForReviews) {
    EXPECT_EQ(review_staged_for(std::string("staged")), true);
    EXPECT_EQ(review_staged_for(std::string("Staged")), true);
    EXPECT_EQ(review_staged_for(std::string("AUTO")), false);
    for (const char* none : {"off", "", " auto", "auto ", "manual"}) {
        EXPECT_EQ(review_staged_for(std::string(none)), std::nullopt) << none;
    }
    EXPECT_EQ(review_staged_for(std::nullopt), std::nullopt);
    EXPECT_EQ(review_prompt.size(), 4291u);
}

TEST(ReviewFork, EveryTenthCountedRunAndAResetStartsOver) {
    const std::string id = "review-counter-" + core::new_uuid_v4();
    for (int i = 1; i <= 9; ++i) EXPECT_FALSE(count_review_run(id)) << i;
    EXPECT_TRUE(count_review_run(id));
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(count_review_run(id));
    reset_skill_review_counter(id);
    for (int i = 1; i <= 9; ++i) EXPECT_FALSE(count_review_run(id)) << i;
    EXPECT_TRUE(count_review_run(id));
}

TEST(ReviewFork, TenthRunReviewsACopyWithTheSkillToolOnlyAndStagedWrites) {
    PassFixture f;
    ASSERT_TRUE(db::update_entity_config(*f.store, "agent", "a1", json{{"learningMode", "staged"}}));
    std::mutex mu;
    // What the skill call was told (not the context itself: it holds the
    // review's event sender, and the review ends when that is let go).
    struct Seen {
        bool staged;
        std::optional<std::set<std::string>> allowed;
        tools::Origin origin;
        std::string session_id;
    };
    std::optional<Seen> seen;
    auto skill = f.add_tool("skill", [&](const tools::ToolContext& ctx, const json&) {
        std::lock_guard lk(mu);
        seen = Seen{ctx.stage_learned_writes, ctx.allowed_tools, ctx.origin, ctx.session_id};
        return tools::tool_result_ok("[]");
    });
    auto web = f.add_tool("web");
    for (int i = 1; i <= 9; ++i) {
        f.provider->push(Script::text({"answer " + std::to_string(i)}));
        f.run(f.request("question " + std::to_string(i)));
    }
    EXPECT_EQ(f.provider->calls(), 9u);
    f.provider->push(Script::text({"answer 10"}));
    f.provider->push(calls({call("s1", "skill", {{"action", "list"}}), call("w1", "web")}));
    f.provider->push(Script::text({"  Nothing to save.  "}));
    f.run(f.request("question 10"));

    // The review runs detached: wait until it has ended (its session is no
    // longer in flight), within a generous bound.
    auto parent = f.sessions->session_id_for_key("agent:a1:web");
    ASSERT_TRUE(parent);
    ASSERT_TRUE(orvo::test::eventually([&] { return f.provider->calls() == 12 && begin_review(*parent); },
                                       std::chrono::seconds(60)))
        << f.provider->calls();
    end_review(*parent);

    EXPECT_EQ(web->runs.load(), 0);
    EXPECT_EQ(skill->runs.load(), 1);
    {
        std::lock_guard lk(mu);
        ASSERT_TRUE(seen);
        EXPECT_TRUE(seen->staged);
        EXPECT_EQ(seen->allowed, (std::set<std::string>{"skill"}));
        EXPECT_EQ(seen->origin, tools::Origin::System);
        EXPECT_NE(seen->session_id, *parent);
    }
    // The review saw the whole conversation and then its prompt.
    const auto sent = f.provider->requests();
    const auto& first_review = sent[10].messages;
    ASSERT_EQ(first_review.size(), 22u);
    EXPECT_EQ(first_review[0].content, "question 1");
    EXPECT_EQ(first_review[19].content, "answer 10");
    EXPECT_EQ(first_review[20].content, review_prompt);
    // As every run's first request, it ends with the time reminder.
    EXPECT_TRUE(first_review[21].content.starts_with("<system-reminder>\nMessage sent at "));
    // Nothing of the review reached the parent session.
    EXPECT_EQ(f.stored().size(), 20u);
}

}  // namespace
}  // namespace orvo::agent
