// Deferred tools joining a run's offer: through a tool_search answer (in
// the run that found them and in later runs of the session) and through a
// keyword of the user's message naming the tool.
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;

// Plays scripted model replies against a registry with deferred tools and checks which tools the
// provider was offered in each recorded request. The helper here looks for a tool's name in one
// request's offer. The fixture supplies a search tool with a canned answer and two deferred tools,
// so a test can tell the activated one from the one that must stay hidden. Requests are numbered
// across runs of one fixture, so a later run continues the count.
bool offers(const ai::ChatRequest& r, std::string_view name) {
    return std::any_of(r.tools.begin(), r.tools.end(), [&](const auto& d) { return d.name == name; });
}

struct DeferredFixture : PassFixture {
    DeferredFixture() {
        // Names execute whatever the query says; vm is left out of the matches and serves as the
        // control that a search does not open up the whole deferred set.
        add_tool("tool_search", [](const tools::ToolContext&, const json&) {
            return tools::tool_result_ok(json{{"matches", {"execute"}}, {"total_deferred", 2}}.dump());
        });
        // Kept in a member so that a test can read its run counter after the run.
        execute = std::make_shared<FakeTool>("execute", [](const tools::ToolContext&, const json&) {
            return tools::tool_result_ok("script ran");
        });
        services.tool_registry->register_deferred(execute);
        services.tool_registry->register_deferred(std::make_shared<FakeTool>("vm", FakeTool::Body{}));
    }
    std::shared_ptr<FakeTool> execute;
};

// One run makes three requests: request 0 is answered with the search, request 1 carries the
// search result and is answered with the execute call, request 2 gets the closing text. The offer
// must therefore change between 0 and 1.
TEST(DeferredActivation, AToolSearchMatchIsOfferedNextAndInLaterRunsAndItsCallRuns) {
    DeferredFixture f;
    f.provider->push(calls({call("s1", "tool_search", {{"query", "execute"}})}));
    f.provider->push(calls({call("e1", "execute", {{"code", "print(1)"}})}));
    f.provider->push(Script::text({"done"}));
    f.run(f.request("find me a tool"));
    auto requests = f.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(offers(requests[0], "execute"));
    EXPECT_TRUE(offers(requests[1], "execute"));
    EXPECT_FALSE(offers(requests[1], "vm"));
    EXPECT_EQ(f.execute->runs.load(), 1);
    const auto results = f.tool_results();
    ASSERT_EQ(results.size(), 2u);
    // Result 0 belongs to the search, result 1 to execute.
    EXPECT_EQ(results[1][0]["content"], "script ran");

    // A later run of the session finds it in the stored messages.
    f.provider->push(Script::text({"again"}));
    f.run(f.request("hello again"));
    // Fetched again because the second run added request 3 to the earlier 0 to 2.
    requests = f.provider->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(offers(requests[3], "execute"));
}

TEST(DeferredActivation, AKeywordNamingADeferredToolOffersIt) {
    struct Case {
        const char* prompt;
        bool offered;
    };
    for (const Case& c : {Case{"please run script x", true}, Case{"execute script build.py", true},
                          Case{"good morning", false}}) {
        SCOPED_TRACE(c.prompt);
        // A new fixture per prompt, so an activation stored in one case's session can't leak into
        // the next.
        DeferredFixture f;
        f.provider->push(Script::text({"ok"}));
        f.run(f.request(c.prompt));
        ASSERT_EQ(f.provider->calls(), 1u);
        EXPECT_EQ(offers(f.provider->requests()[0], "execute"), c.offered);
        EXPECT_FALSE(offers(f.provider->requests()[0], "vm"));
    }
}

// The bad call doesn't end the run: the model gets a second turn and the error is both sent as an
// event and stored in the session.
TEST(DeferredActivation, ACallOfAToolNotOfferedEndsInAnErrorResultNamingIt) {
    DeferredFixture f;
    f.provider->push(calls({call("g1", "ghost_tool", {{"x", 1}})}));
    f.provider->push(Script::text({"sorry"}));
    const auto events = f.run(f.request("hello"));
    const auto starts = of_kind<ToolStart>(events);
    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tool_id, "g1");
    EXPECT_TRUE(results[0].is_error);
    EXPECT_NE(results[0].content.find("ghost_tool"), std::string::npos) << results[0].content;
    const auto stored = f.tool_results();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0][0]["content"].get<std::string>().find("ghost_tool"), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent
