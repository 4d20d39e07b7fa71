// Which calls of one answer overlap, and that they really do.
#include <condition_variable>
#include <mutex>

#include "agent/concurrency/tool_batches.h"
#include "tool_pass_support.h"

namespace orvo::agent {
namespace {

using namespace test;
using concurrency::PlannedCall;
using concurrency::ToolBatchPlan;

json write(std::string path) { return {{"resource", "file"}, {"action", "write"}, {"path", std::move(path)}}; }

TEST(ToolBatches, PartitionRules) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, json>> calls;  // (tool, input); "safe" is read-only
        // The first list holds the indices of calls that overlap, the second those that run one
        // after another, both in the order of the answer.
        ToolBatchPlan plan;
    };
    std::vector<std::pair<std::string, json>> nine;
    for (int i = 0; i < 9; ++i) nine.emplace_back("os", write("/w/" + std::to_string(i)));
    std::vector<std::size_t> first_eight = {0, 1, 2, 3, 4, 5, 6, 7};
    // Folders are compared by whole path components: "/a/b" lies inside "/a" and has to wait,
    // while "/ab" merely shares its first letters and may overlap. A file change whose target is
    // missing is run in order, since what it touches is not fully known.
    const std::vector<Case> cases = {
        {"reads and an unrelated write overlap", {{"safe", {}}, {"safe", {}}, {"os", write("/a/x")}}, {{0, 1, 2}, {}}},
        {"a write inside an earlier write's folder waits",
         {{"os", write("/a")}, {"os", write("/a/b")}, {"os", write("/ab")}},
         {{0, 2}, {1}}},
        {"a move needs its target", {{"os", {{"resource", "file"}, {"action", "move"}, {"path", "/m"}}}}, {{}, {0}}},
        {"a copy's target counts as its path",
         {{"os", {{"resource", "file"}, {"action", "copy"}, {"path", "/src"}, {"to", "/dst"}}},
          {"os", write("/dst/inner")}},
         {{0}, {1}}},
        {"an edit named by its action alone", {{"os", {{"action", "edit"}, {"path", "/e"}}}}, {{0}, {}}},
        {"the ninth file change waits", nine, {first_eight, {8}}},
        {"other calls run in order", {{"web", {{"action", "fetch"}}}, {"os", {{"resource", "shell"}}}}, {{}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlannedCall> planned;
        for (const auto& [tool, input] : c.calls) {
            const auto rules = builtin_rules(tool, nullptr);
            // A tool without built-in rules gets an empty path list. Such a call joins the batch
            // only when it is marked read-only, as "safe" is here; the web call has neither paths
            // nor the mark and runs in order.
            planned.push_back({rules ? rules->changed_paths(input) : std::vector<std::string>{}, tool == "safe"});
        }
        EXPECT_EQ(concurrency::partition_tool_calls(planned), c.plan);
    }
}

TEST(ToolBatches, EightFileChangesOnDisjointPathsRunTogether) {
    PassFixture f;
    std::mutex mu;
    std::condition_variable cv;
    // Both counters are guarded by the mutex, since the tool body runs on several threads at a
    // time.
    int running = 0;
    int most = 0;
    auto os = f.add_tool("os", [&](const tools::ToolContext&, const json&) {
        std::unique_lock lk(mu);
        ++running;
        // The wait below tests this peak and not the running count. The peak never falls, so a
        // call that wakes late still sees 8 even when others have already left.
        most = std::max(most, running);
        cv.notify_all();
        // Each batch call waits until the whole batch is in; the ninth,
        // alone, passes at once.
        const bool all_in = cv.wait_for(lk, std::chrono::seconds(20), [&] { return most >= 8; });
        --running;
        return all_in ? tools::tool_result_ok("written") : tools::tool_result_error("the batch never overlapped");
    });
    std::vector<ai::ToolCall> cs;
    // Nine separate files give no path conflict, so only the limit of eight can push the last call
    // out of the batch.
    for (int i = 0; i < 9; ++i) cs.push_back(call("w" + std::to_string(i), "os", write("/out/" + std::to_string(i))));
    f.provider->push(calls(cs));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));
    ASSERT_EQ(results.size(), 9u);
    for (const auto& r : results) EXPECT_EQ(r.content, "written") << r.tool_id;
    // Exactly 8 covers both directions: fewer would mean that the batch was split, 9 that the
    // limit was not kept.
    EXPECT_EQ(most, 8);
    EXPECT_EQ(results.back().tool_id, "w8");  // the sequential call comes after the batch
    EXPECT_EQ(os->runs.load(), 9);
}

TEST(ToolExecution, DefaultTimeOutEndsACallAndThePassGoesOn) {
    PassFixture f;
    f.services.timings.default_tool_timeout = std::chrono::seconds(1);
    f.add_tool("slow", [](const tools::ToolContext& ctx, const json&) {
        ctx.cancel.wait();  // until the time-out gives up on it
        return tools::tool_result_ok("late");
    });
    auto quick = f.add_tool("quick");
    // The slow call is placed first, so the quick one only gets its turn if the pass survives the
    // time-out.
    f.provider->push(calls({call("s", "slow"), call("q", "quick")}));
    f.provider->push(Script::text({"ok"}));
    const auto results = of_kind<ToolResult>(f.run(f.request()));
    ASSERT_EQ(results.size(), 2u);
    // The body does return "late" after its token is cancelled, but by then the time-out is the
    // call's answer and that value is dropped.
    EXPECT_EQ(results[0].content, "Tool 'slow' timed out after 1s");
    EXPECT_TRUE(results[0].is_error);
    EXPECT_EQ(results[1].content, "ok");
    EXPECT_EQ(quick->runs.load(), 1);
    // The second model call shows that a time-out goes back to the model as an ordinary failed
    // tool result and does not end the run.
    EXPECT_EQ(f.provider->calls(), 2u);
}

// A lone read-only call is made from the run's own thread; its body still
// runs apart under the time-out, so a body that ignores its token neither
// holds the run past the time-out nor past the user's stop.
TEST(ToolExecution, ALoneReadOnlyCallEndsAtItsTimeOutOrAtTheStop) {
    struct Case {
        bool stop;
        std::string content;
    };
    for (const Case& c : {Case{false, "Tool 'stuck' timed out after 1s"}, Case{true, "Error: tool call cancelled"}}) {
        SCOPED_TRACE(c.content);
        PassFixture f;
        f.services.timings.default_tool_timeout = std::chrono::seconds(1);
        RunRequest r = f.request();
        // The request is moved into the run below, so a copy of its token has to be taken first;
        // it still refers to the same cancellation.
        core::CancellationToken run_token = r.cancel_token;
        core::CancellationToken release;
        const bool stop = c.stop;
        // The captures are by value because the body may still be running after the run has
        // returned.
        auto stuck = f.add_tool(
            "stuck",
            [run_token, release, stop](const tools::ToolContext&, const json&) {
                if (stop) run_token.cancel();
                // The body would block for 60 seconds, well beyond the 30 allowed for the whole
                // run below. A run that waited for its body would therefore fail the time check.
                release.wait_for(std::chrono::seconds(60));  // deaf to its own token
                return tools::tool_result_ok("too late");
            },
            /*read_only=*/true);
        f.provider->push(calls({call("s", "stuck")}));
        f.provider->push(Script::text({"ok"}));
        const auto started = std::chrono::steady_clock::now();
        const auto events = f.run(std::move(r));
        const auto took = std::chrono::steady_clock::now() - started;
        // Frees the abandoned body, which would otherwise sit out the rest of its 60 seconds.
        release.cancel();
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_EQ(stuck->runs.load(), 1);
        const auto results = of_kind<ToolResult>(events);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].content, c.content);
        EXPECT_TRUE(results[0].is_error);
        EXPECT_EQ(kinds(events).back(), "Done");
        // After a stop the model is not asked again. After a time-out it is, so that it can answer
        // the failed result.
        EXPECT_EQ(f.provider->calls(), stop ? 1u : 2u);
    }
}

TEST(ToolExecution, CancellationKeepsFinishedResultsAndAnswersTheRest) {
    PassFixture f;
    RunRequest r = f.request();
    core::CancellationToken run_token = r.cancel_token;
    auto first =
        f.add_tool("first", [](const tools::ToolContext&, const json&) { return tools::tool_result_ok("done"); });
    // Holds the stopped call until the run has ended, so it can only end as
    // cancelled.
    core::CancellationToken release;
    auto stopper = f.add_tool("stopper", [run_token, release](const tools::ToolContext&, const json&) {
        run_token.cancel();  // the user stops the run while this call runs
        release.wait();
        return tools::tool_result_ok("too late");
    });
    auto never = f.add_tool("never");
    // The three calls stand for the three states at the moment of the stop: finished, running and
    // not yet started.
    f.provider->push(calls({call("a", "first"), call("b", "stopper"), call("c", "never")}));
    const auto events = f.run(std::move(r));
    release.cancel();
    EXPECT_EQ(never->runs.load(), 0);
    EXPECT_EQ(f.provider->calls(), 1u);
    EXPECT_EQ(kinds(events).back(), "Done");
    const auto stored = f.tool_results();
    // Each call has its own stored entry, also the one that never ran, so no tool call in the
    // history is left without a result.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0][0]["content"], "done");
    EXPECT_EQ(stored[1][0]["content"], "Error: tool call cancelled");
    // The wording separates a call that was never begun from one that was interrupted, whose
    // effects may have happened in part.
    EXPECT_EQ(stored[2][0]["content"], "Error: tool call cancelled before execution");
    EXPECT_EQ(stored[2][0]["is_error"], true);
    // Every started call shows an end.
    EXPECT_EQ(of_kind<ToolResult>(events).size(), 3u);
}

}  // namespace
}  // namespace orvo::agent
