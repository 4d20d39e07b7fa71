// The skill tool's `reviews` and `rate` actions end to end: the tool over a
// real skill folder and SQLite store, the cloud link read from the data
// directory and the auth profiles, and a fake OrvoAI API on a loopback port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comm/marketplace/review_records.h"
#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/skill_tool/skill_reviews.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScriptedResponse;

// Shared by the fake server and the auth profile that `connect` stores, so that the tool presents
// the token the server was set up with.
constexpr const char* kToken = "skill-review-token";
// Ends the messages for failures of the API itself. The errors for a missing cloud link do not
// carry it, as the last test shows by comparing them whole.
constexpr const char* kTail = ". Do not retry — this is an API error.";

comm::Review make_review(std::string type, std::string name, std::string slug, std::int64_t rating,
                         std::string body) {
    comm::Review r;
    r.id = "r";
    r.reviewer_type = std::move(type);
    r.reviewer_name = std::move(name);
    r.reviewer_slug = std::move(slug);
    r.rating = rating;
    r.body = std::move(body);
    return r;
}

// The robot sign and the fall back to the slug apply to the exact type `bot`. A `user` without a
// name, or the differently spelled `Bot`, becomes Anonymous even when a slug is there. With no
// stars the two spaces around them remain, as in "- Ana  — None".
TEST(SkillReviewLines, ReviewerStarsAndBody) {
    const std::vector<std::pair<comm::Review, std::string>> cases = {
        {make_review("bot", "", "review-bot", 4, "Handy"), "- 🤖 review-bot ★★★★ — Handy"},
        {make_review("bot", "Scout", "scout", 5, "Top"), "- 🤖 Scout ★★★★★ — Top"},
        {make_review("user", "", "ana", 2, "Meh"), "- Anonymous ★★ — Meh"},
        {make_review("", "Ana", "", 1, ""), "- Ana ★ — "},
        {make_review("user", "Ana", "", 0, "None"), "- Ana  — None"},
        {make_review("Bot", "", "slug", 3, "x"), "- Anonymous ★★★ — x"},
        // Out of range: no stars below 1, at most five.
        {make_review("user", "Ana", "", -7, "low"), "- Ana  — low"},
        {make_review("user", "Ana", "", 4'000'000'000'000, "high"), "- Ana ★★★★★ — high"},
    };
    std::vector<comm::Review> all;
    // Each review is formatted alone first and then all of them in one call, so a line may not
    // depend on its neighbours and the order of the input must be kept.
    for (const auto& [r, line] : cases) {
        all.push_back(r);
        EXPECT_EQ(format_review_lines({r}), std::vector<std::string>{line});
    }
    const auto lines = format_review_lines(all);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].second);
}

// Members are destroyed in reverse order, so the tool goes before the store, the loader and the
// server it was built on, and the temporary folder goes last. The fixture starts without a cloud
// link; tests that need one call `connect`.
struct SkillReviewsTest : ::testing::Test {
    test::TempDir tmp;
    test::EnvGuard env;
    test::FakeCloudServer cloud{kToken};
    std::shared_ptr<SkillLoader> loader;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<Tool> tool;

    SkillReviewsTest() {
        // A function-level static, so the encryptor is set up once per process although the
        // fixture is built anew for each test.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("skill-reviews-test-key"));
        (void)keyed;
        env.set("ORVO_HOME", tmp.path().string());
        // Cleared so that a value from the developer's own environment cannot point the data
        // directory away from the temporary one.
        env.unset("ORVO_DATA_DIR");
        tmp.write("orvo/skills/calendar/SKILL.md", "---\nname: calendar\ndescription: Dates\n---\nBody\n");
        fs::create_directories(tmp / "user/skills");
        loader = SkillLoader::create(tmp / "orvo/skills", tmp / "user/skills");
        loader->load();
        // The database must be in place before `open_store` runs, so the store opens on a copy
        // that has its tables.
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        // Fatal assertions cannot be used in a constructor, as they return from it. The failure is
        // recorded, and the test on the next line keeps an empty result from being dereferenced.
        EXPECT_TRUE(opened);
        if (opened) store = *opened;
        tool = make_skill_tool(loader, store, {}, cloud.base_url());
    }
    // Supplies both halves of the link: the bot id as a file in the data directory and the token
    // as an auth profile in the store. Needs an open store. The last test writes only the first
    // half to see the second one missed.
    void connect() {
        tmp.write("bot_id", "4a7d1c2e-9b3f-4e51-8c6a-2f0d9e7b1a35");
        db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = kToken};
        auto created = db::create_auth_profile(*store, f);
        ASSERT_TRUE(created) << created.error().to_string();
    }
    ToolResult call(const json& input) const { return tool->execute(ToolContext{}, input); }
};

// The server keeps what is posted, so the final listing holds the review added by hand followed by
// the two sent through the tool, in that order. Request bodies are compared as exact text, which
// fixes the field names and their order too.
TEST_F(SkillReviewsTest, ShowsPostsAndShowsAgain) {
    connect();
    auto none = call({{"action", "reviews"}, {"name", "calendar"}});
    EXPECT_FALSE(none.is_error) << none.content;
    EXPECT_EQ(none.content, "No reviews yet for skill 'calendar'.");

    cloud.add_review("calendar", {{"id", "r1"}, {"rating", 5}, {"body", "Saved my week"}, {"reviewerName", "Ana"},
                                  {"reviewerType", "user"}});
    auto posted = call({{"action", "rate"}, {"name", "calendar"}, {"rating", 4}, {"review", "Solid"}});
    EXPECT_FALSE(posted.is_error) << posted.content;
    EXPECT_EQ(posted.content, "Posted 4★ review on skill 'calendar'.");
    EXPECT_EQ(cloud.requests().back().body, R"({"rating":4,"review":"Solid"})");

    // Without `review` the text is sent empty.
    auto bare = call({{"action", "rate"}, {"name", "calendar"}, {"rating", 1}});
    EXPECT_FALSE(bare.is_error) << bare.content;
    EXPECT_EQ(cloud.requests().back().body, R"({"rating":1,"review":""})");

    auto shown = call({{"action", "reviews"}, {"name", "calendar"}});
    EXPECT_FALSE(shown.is_error) << shown.content;
    EXPECT_EQ(shown.content,
              "Reviews for skill 'calendar':\n"
              "- Ana ★★★★★ — Saved my week\n"
              "- 🤖 posting-bot ★★★★ — Solid\n"
              "- 🤖 posting-bot ★ — ");
}

// Covers an HTTP error with plain text, a 200 whose body does not decode, and an HTTP error with a
// JSON body, which is passed on as it came. The decode error points at column 36, the bracket that
// closes the three-element array where five are expected.
TEST_F(SkillReviewsTest, FailuresAreErrorResultsThatSayNotToRetry) {
    connect();
    struct Case {
        json input;
        ScriptedResponse answer;
        std::string content;
    };
    const json reviews = {{"action", "reviews"}, {"name", "calendar"}};
    const json rate = {{"action", "rate"}, {"name", "calendar"}, {"rating", 5}, {"review", "x"}};
    const std::vector<Case> cases = {
        {reviews, ScriptedResponse::text(500, "boom"),
         std::string("failed to fetch reviews: OrvoAI returned 500 Internal Server Error: boom") + kTail},
        {reviews, ScriptedResponse::text(200, R"({"reviews":[],"distribution":[1,2,3]})", "application/json"),
         std::string("failed to fetch reviews: decode response: invalid length 3, expected an array of length 5") +
             " at line 1 column 36" + kTail},
        {rate, ScriptedResponse::text(403, R"({"error":"own skill"})", "application/json"),
         std::string(R"(failed to post review: OrvoAI returned 403 Forbidden: {"error":"own skill"})") + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        // One scripted answer is queued for one call, so each case meets its own response and
        // leaves none for the next.
        cloud.enqueue(c.answer);
        auto r = call(c.input);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
    }
}

// The checks run in a fixed order, each message naming the first thing missing: the rating, then
// the bot id, then the profile.
TEST_F(SkillReviewsTest, WithoutTheCloudLinkNothingIsSent) {
    for (const json& input : {json{{"action", "reviews"}, {"name", "calendar"}},
                              json{{"action", "rate"}, {"name", "calendar"}, {"rating", 3}}}) {
        SCOPED_TRACE(input.dump());
        auto r = call(input);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, "OrvoAI connection required: no bot_id configured — connect to OrvoAI first");
    }
    // Written by hand instead of through `connect`, so the bot id is there while the profile is
    // still missing.
    tmp.write("bot_id", "4a7d1c2e-9b3f-4e51-8c6a-2f0d9e7b1a35");
    auto r = call({{"action", "reviews"}, {"name", "calendar"}});
    EXPECT_EQ(r.content, "OrvoAI connection required: not connected to OrvoAI — redeem a ORVO code first");
    // A rating outside 1-5 is refused before any of it.
    auto bad = call({{"action", "rate"}, {"name", "calendar"}, {"rating", 6}});
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.content.starts_with("Missing required parameter 'rating' for rate action.")) << bad.content;
    // Covers all four calls above: a refusal has to happen before any request leaves, not after
    // the server has answered.
    EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace orvo::tools
