// Which runs the agent tool may list and stop, over a real run registry:
// a caller's own runs and the runs they started, down to ten levels; the
// main assistant all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "server/runs/run_registry.h"
#include "server/runs/run_registry_access.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {
namespace {

// Registers small trees of runs and checks who may see and cancel them, first through
// RunRegistryAccessService itself and then through the agent tool that uses it. Runs does the
// set-up: it keeps the handles, so the runs stay registered for the length of a test, and a copy
// of each cancellation token under the run's id. Tests cancel through the service or the tool and
// then read those tokens to learn which runs were really reached.
struct Runs {
    std::shared_ptr<RunRegistry> registry = RunRegistry::create();
    std::vector<RunHandle> handles;
    std::map<std::string, core::CancellationToken> tokens;
    // Registers a run of `entity` (optionally under `parent`); its id.
    std::string add(const std::string& entity, std::optional<std::string> parent = std::nullopt) {
        core::CancellationToken token;
        handles.push_back(registry->register_run("agent:" + entity + ":s", entity, entity + " name", "user", "web",
                                                 std::move(parent), token));
        // The copy shares its cancel state with the token given to the registry; the checks on
        // tokens below depend on that.
        tokens[handles.back().run_id()] = token;
        return handles.back().run_id();
    }
};

// Sorting makes the comparison independent of the order in which the service lists runs, and it is
// also what binary_search needs further down.
std::vector<std::string> ids(const std::vector<tools::AgentRunView>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.run_id);
    std::sort(out.begin(), out.end());
    return out;
}

// Two trees are built. In the first, r1 of A started r2 of B, which started r3 of C. In the
// second, r4 of B started r5 of A, which started r6 of D.
TEST(RunRegistryAccess, OwnRunsAndTheirDescendants) {
    Runs runs;
    const auto r1 = runs.add("A");
    const auto r2 = runs.add("B", r1);
    const auto r3 = runs.add("C", r2);
    const auto r4 = runs.add("B");
    const auto r5 = runs.add("A", r4);
    const auto r6 = runs.add("D", r5);
    RunRegistryAccessService access(runs.registry);

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(ids(access.list_runs("main")), sorted({r1, r2, r3, r4, r5, r6}));
    // A gets its own r1 and r5 and, below r1, also r2 and r3. The run r6 under r5 is not listed,
    // although the first case below lets A cancel it.
    EXPECT_EQ(ids(access.list_runs("A")), sorted({r1, r2, r3, r5}));
    // The name of the main assistant is matched exactly: another case or a trailing space makes it
    // an ordinary entity, here one without runs.
    EXPECT_TRUE(ids(access.list_runs("Main")).empty());
    EXPECT_TRUE(ids(access.list_runs("main ")).empty());
    const auto listed = access.list_runs("A");
    auto child = std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r.run_id == r2; });
    ASSERT_NE(child, listed.end());
    EXPECT_EQ(child->entity_id, "B");
    EXPECT_EQ(child->entity_name, "B name");
    EXPECT_EQ(child->parent_run_id, r1);
    EXPECT_EQ(child->origin, "user");

    struct Case {
        std::string run;
        std::string requester;
        std::optional<bool> found;  // none: refused
    };
    const Case cases[] = {
        {r6, "A", true},            // every run of A is a root for cancelling, R5 included
        {r4, "A", std::nullopt},    // B's own top-level run
        {r4, "main", true},
        {"nope", "main", false},
        {"nope", "A", false},
        {r1, "Main", std::nullopt},  // an ordinary entity id
    };
    for (const auto& c : cases) {
        // Three outcomes are told apart: true for a cancelled run, false for an id the registry
        // doesn't know, and an error when the run exists but isn't within the caller's reach.
        auto r = access.cancel_run(c.run, c.requester);
        if (!c.found) {
            ASSERT_FALSE(r) << c.run << " " << c.requester;
            EXPECT_EQ(r.error(), "Not authorized to cancel this run");
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.found) << c.run << " " << c.requester;
        }
    }
    EXPECT_TRUE(runs.tokens[r6].is_cancelled());
    EXPECT_TRUE(runs.tokens[r4].is_cancelled());
    // The only request for r1 was refused, so a refusal must leave the token alone.
    EXPECT_FALSE(runs.tokens[r1].is_cancelled());
}

TEST(RunRegistryAccess, TenLevelsDownAndNoFurther) {
    Runs runs;
    std::vector<std::string> chain{runs.add("A")};
    // Each run hangs under the one before, so chain[i] lies i levels below the root and the chain
    // has 12 runs, chain[0] to chain[11].
    for (int i = 0; i < 11; ++i) chain.push_back(runs.add("X", chain.back()));
    RunRegistryAccessService access(runs.registry);
    const auto listed = ids(access.list_runs("A"));
    // chain[10] has the root as its tenth ancestor, chain[11] as its eleventh.
    EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), chain[10]));
    EXPECT_FALSE(std::binary_search(listed.begin(), listed.end(), chain[11]));
    // The root and ten levels below it make 11 of the 12 runs.
    EXPECT_EQ(listed.size(), 11u);
    EXPECT_TRUE(access.cancel_run(chain[10], "A").value_or(false));
    // The eleventh level is refused with an error, not reported as an unknown run; cancelling has
    // the same limit as listing.
    EXPECT_FALSE(access.cancel_run(chain[11], "A").has_value());
}

}  // namespace
}  // namespace orvo::server

namespace orvo::server {
namespace {

// Goes through the tool's JSON input and text output. The slot starts empty and is filled after
// the tool was built, as the first call shows.
TEST(RunsResource, ListsAndCancelsForTheSessionsAgent) {
    Runs runs;
    const auto mine = runs.add("abc");
    const auto other = runs.add("zzz");
    auto slot = std::make_shared<tools::RunRegistrySlot>();
    tools::AgentTool tool(nullptr, nullptr, nullptr, nullptr, nullptr, slot);
    tools::ToolContext ctx;
    // The caller is the middle part, abc. The last part being "main" doesn't give the rights of
    // the main assistant, as the refused cancel of the other run proves.
    ctx.session_key = "agent:abc:main";
    auto run = [&](const std::string& in) { return tool.execute(ctx, nlohmann::json::parse(in)); };
    auto early = run(R"({"resource":"runs","action":"list"})");
    EXPECT_TRUE(early.is_error);
    EXPECT_EQ(early.content, "Run registry not available. The server may still be starting up. Try again in a moment.");
    // The tool holds the same slot object, so the service set here is found by its next call
    // without building the tool again.
    slot->set(std::make_shared<RunRegistryAccessService>(runs.registry));

    const std::string listed = run(R"({"resource":"runs","action":"list"})").content;
    // The line shows the first eight characters of the run id, and the escaped bytes are a middle
    // dot in UTF-8. The elapsed time varies, so the expected text stops before it and the next
    // check only looks at the closing "s".
    const std::string line = "1 active runs:\n- [" + mine.substr(0, 8) + "] abc name (user) \xC2\xB7 0 tools \xC2\xB7 ";
    EXPECT_TRUE(listed.starts_with(line)) << listed;
    EXPECT_TRUE(listed.ends_with("s")) << listed;
    struct Case {
        std::string input;
        std::string text;
        bool error;
    };
    const Case cases[] = {
        {R"({"resource":"runs","action":"cancel","run_id":")" + other + R"("})", "Not authorized to cancel this run", true},
        {R"({"resource":"runs","action":"cancel","run_id":"gone"})", "Run gone not found", true},
        {R"({"resource":"runs","action":"cancel","run_id":""})",
         "Missing required parameter 'run_id' for cancel action.\nExample: agent(resource: \"runs\", action: \"cancel\", "
         "run_id: \"abc123\")",
         true},
        {R"({"resource":"runs","action":"stop"})", "Unknown runs action: stop. Available: list, cancel", true},
        {R"({"resource":"runs","action":"cancel","run_id":")" + mine + R"("})", "Cancelled run " + mine, false},
    };
    for (const auto& c : cases) {
        auto r = run(c.input);
        EXPECT_EQ(r.content, c.text);
        EXPECT_EQ(r.is_error, c.error) << c.input;
    }
    EXPECT_TRUE(runs.tokens[mine].is_cancelled());
    EXPECT_FALSE(runs.tokens[other].is_cancelled());
    // Outside an agent's session the caller is the main assistant.
    ctx.session_key = "chat-1";
    // The cancelled run still counts, because cancelling only signals its token and its handle is
    // still held by the test.
    EXPECT_TRUE(run(R"({"resource":"runs","action":"list"})").content.starts_with("2 active runs:\n"));
}

}  // namespace
}  // namespace orvo::server
