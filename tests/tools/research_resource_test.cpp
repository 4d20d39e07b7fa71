/*
 * Drives the agent tool's research resource from the outside: opening a run, submitting findings,
 * and starting deep research after the user has agreed to the plan. The fixture points the home
 * folder at a temporary directory and puts a scripted runner in the slot that the tool holds.
 * Questions to the user land in `asked`, and a helper thread answers them while the tool call
 * waits on the test's own thread. Results are then checked in the reply text, in the files under
 * `research` and in the events the runner recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "research_fakes.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/ask_user.h"
#include "tools/deep_research/report_file.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/run_records.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using json = nlohmann::json;
namespace dr = deep_research;

// Answers every sub-agent kind with one page per angle and one claim per page.
std::expected<json, std::string> model(const StructuredAgentRequest& r) {
    if (r.system.starts_with("You decompose"))
        return json{{"question", "Q"}, {"summary", "s"}, {"angles", {{{"label", "a0"}, {"query", "q0"}}, {{"label", "a1"}, {"query", "q1"}}, {{"label", "a2"}, {"query", "q2"}}}}};
    if (r.system.starts_with("You are a web searcher")) {
        // 17 is the length of `## Web Searcher: `, so the label runs from there to the end of the
        // line. It becomes the URL path, which gives the angles a0, a1 and a2 three different
        // pages and leaves nothing to drop as a duplicate.
        auto at = r.prompt.find("## Web Searcher: ") + 17;
        auto label = r.prompt.substr(at, r.prompt.find('\n', at) - at);
        return json{{"results", {{{"url", "https://93.184.216.34/" + label}, {"title", "t"}, {"relevance", "high"}}}}};
    }
    if (r.system.starts_with("You extract"))
        return json{{"sourceQuality", "secondary"}, {"claims", {{{"claim", "c"}, {"quote", "q"}, {"importance", "central"}}}}};
    // No claim is refuted here, so verification does not remove one on the way to the report.
    if (r.system.starts_with("You are an adversarial"))
        return json{{"refuted", false}, {"evidence", "e"}, {"confidence", "medium"}};
    if (r.system.starts_with("You synthesize"))
        return json{{"summary", "Done."}, {"caveats", "c"}, {"findings", json::array()}};
    // A system prompt with none of the known openings gets an error, so rewording a prompt's first
    // words breaks these tests.
    return std::unexpected(std::string("unexpected"));
}

// Members are initialised in declaration order, before the constructor body fills in the home
// folder, the tools, the slot and the context. `env` is declared after `home`, so it is destroyed
// while the temporary folder still exists.
struct ResearchResource : ::testing::Test {
    ResearchResource() {
        env.set("ORVO_HOME", home.path().string());
        runner->tools = [](const std::string&, const json& input) {
            return tool_result_ok("page " + input.value("url", ""));
        };
        slot->set(runner);
        // The helper thread reads `asked` while the tool call may be adding to it, hence the lock.
        ctx.ask_announcer = [this](const std::string& id, const std::string& prompt, json widgets) {
            std::lock_guard lk(mu);
            asked.push_back({id, prompt, std::move(widgets)});
            return true;
        };
        ctx.pending_asks = table;
    }

    ToolResult call(json input) const { return tool.execute(ctx, std::move(input)); }

    // Answers the first question once it is asked.
    std::thread answer_with(std::string text) {
        // Start this before the tool call, because the call does not return until the plan is
        // answered. The thread uses the fixture through `this`, so the test must join it before it
        // ends.
        return std::thread([this, text] {
            ASSERT_TRUE(test::eventually([&] {
                std::lock_guard lk(mu);
                return !asked.empty();
            }));
            // The id is copied out so that the lock is not held while the answer is delivered.
            std::string id;
            {
                std::lock_guard lk(mu);
                id = asked[0].id;
            }
            // Retried until the table takes the answer, so it does not matter whether a question
            // is announced before or after it can be answered.
            ASSERT_TRUE(test::eventually([&] { return answer_pending_ask(*table, id, text); }));
        });
    }

    std::vector<std::filesystem::path> runs() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        // With the error code overload a missing `research` folder gives an empty list instead of
        // an exception, which CancelledPlanStartsNothing relies on.
        for (const auto& e : std::filesystem::directory_iterator(home / "research", ec)) out.push_back(e.path());
        return out;
    }

    struct Asked {
        std::string id;
        std::string prompt;
        json widgets;
    };
    test::TempDir home;
    test::EnvGuard env;
    std::shared_ptr<dr::ScriptedRunner> runner = std::make_shared<dr::ScriptedRunner>(
        [](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) { return model(r); });
    std::shared_ptr<StructuredRunnerSlot> slot = std::make_shared<StructuredRunnerSlot>();
    // Takes a copy of the `slot` pointer, so `slot` has to be declared above it. Both then share
    // one slot object, and a later slot->set() reaches the tool.
    AgentTool tool{nullptr, std::make_shared<OrchestratorSlot>(), nullptr, nullptr, nullptr, nullptr, slot};
    std::shared_ptr<PendingAsks> table = std::make_shared<PendingAsks>();
    ToolContext ctx;
    std::mutex mu;
    std::vector<Asked> asked;
};

TEST_F(ResearchResource, ResearchModeOpensARunAndTakesFindings) {
    // A query of blanks is enough to open a run in this mode.
    auto opened = call({{"resource", "research"}, {"action", "research"}, {"query", "   "}});
    ASSERT_FALSE(opened.is_error) << opened.content;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(opened.content, m,
                                  std::regex("^Research mode active\\. Run ID: (research-[0-9a-f]{32})\\. Dir: (.*)\\.\n\n\n## Research Mode Active\n")));
    const std::string run_id = m[1];
    EXPECT_EQ(std::filesystem::path(m[2].str()), home / "research" / run_id);

    // The gap `1` is not a string and is left out: the reply counts one gap and the file holds
    // only `g`. The finding's missing `source_ref` and `quote` are written as empty strings.
    auto ok = call({{"resource", "research"},
                    {"action", "submit_findings"},
                    {"run_id", run_id},
                    {"subtask_id", "s1"},
                    {"findings", {{{"claim", "c"}, {"source_url", "u"}, {"confidence", 0.9}}}},
                    {"gaps", {"g", 1}}});
    EXPECT_FALSE(ok.is_error);
    EXPECT_EQ(ok.content, "Findings submitted. 1 claims, 1 gaps.");
    const auto file = home / "research" / run_id / "worker_s1.json";
    const std::string written = test::read_file(file);
    EXPECT_EQ(written,
              "{\n  \"subtask_id\": \"s1\",\n  \"findings\": [\n    {\n      \"claim\": \"c\",\n      \"source_url\": \"u\",\n"
              "      \"source_ref\": \"\",\n      \"confidence\": 0.9,\n      \"quote\": \"\"\n    }\n  ],\n  \"gaps\": [\n    \"g\"\n  ]\n}");

    // No run id is given, so the findings go to the active run opened above. The first finding is
    // complete, but the second has no source, and that refuses the whole submission: the earlier
    // file must stay byte for byte the same.
    auto refused = call({{"resource", "research"},
                         {"action", "submit_findings"},
                         {"subtask_id", "s1"},
                         {"findings", {{{"claim", "c"}, {"source_url", "u"}}, {{"claim", "d"}}}}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.content, "Failed to write findings: finding[1].source_url is empty");
    EXPECT_EQ(test::read_file(file), written);

    // An entry that is not an object is reported as one with an empty claim.
    auto not_object = call({{"resource", "research"}, {"action", "submit_findings"}, {"subtask_id", "s1"}, {"findings", {"x"}}});
    EXPECT_EQ(not_object.content, "findings[0].claim is empty");
    // The id becomes part of a file name, so a path, a leading dot, an empty string and a number
    // are all turned down with the message for a missing parameter.
    for (const json& id : {json("../escape"), json(".hidden"), json(""), json(3)}) {
        auto bad = call({{"resource", "research"}, {"action", "submit_findings"}, {"subtask_id", id}, {"findings", json::array()}});
        EXPECT_TRUE(bad.content.starts_with("Missing required parameter 'subtask_id' for submit_findings action.")) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "research" / "escape.json"));
    // Calls the handler directly with no action at all; the message then shows an empty name
    // before the period.
    EXPECT_EQ(handle_research_resource(tool, {{"resource", "research"}}, ctx).content,
              "Unknown research action: . Available: deep_research, research, submit_findings");
}

TEST_F(ResearchResource, FindingsNeedAnActiveRun) {
    // The home folder is new for each test, so no run from the test above can be picked up here.
    auto r = call({{"resource", "research"}, {"action", "submit_findings"}, {"subtask_id", "s1"}, {"findings", json::array()}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("No active research run found. You must start a research run first with:\n"));
}

TEST_F(ResearchResource, CancelledPlanStartsNothing) {
    // Declining is a normal outcome: the reply is not an error, and it names the angles that were
    // planned so the user can refine the question.
    auto answering = answer_with("Cancel");
    auto r = call({{"resource", "research"}, {"action", "deep_research"}, {"query", " Q "}, {"depth", "quick"}});
    answering.join();
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Research not started. I was going to cover: a0, a1, a2. Add any constraints (budget, region, use-case, time window) and ask again.");
    ASSERT_EQ(asked.size(), 1u);
    // The query was sent as ` Q ` and is shown trimmed.
    EXPECT_TRUE(asked[0].prompt.starts_with("I'll research \"Q\" across 3 angles at **quick** depth \u2014 "));
    EXPECT_EQ(asked[0].widgets, json::parse(R"([{"options":["Start research","Refine the plan","Cancel"],"type":"buttons"}])"));
    // Scoping has already been requested under a session key with a run id, but the run folder
    // must not appear until the user agrees.
    EXPECT_TRUE(runs().empty());
    ASSERT_FALSE(runner->requests.empty());
    EXPECT_TRUE(std::regex_match(runner->requests[0].session_key, std::regex("subagent:research-[0-9a-f]{32}:sa-scope")));
}

TEST_F(ResearchResource, StartedPlanRunsAndKeepsTheReport) {
    auto answering = answer_with("Start research");
    auto r = call({{"resource", "research"}, {"action", "deep_research"}, {"query", "What's new?"}, {"depth", "quick"}});
    answering.join();
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("# Research: What's new?\n\nDone.\n"));
    ASSERT_TRUE(r.data);
    EXPECT_EQ((*r.data)["kind"], "research_summary");
    // Three angles with one distinct page each give 3 results and 3 sources.
    EXPECT_EQ((*r.data)["results_found"], 3);
    EXPECT_EQ((*r.data)["sources_read"], 3);
    auto folders = runs();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(dr::read_run_meta(test::read_file(folders[0] / "meta.json"))->status, dr::RunStatus::completed);
    // `image_url` carries the path of a second copy of the report, named after the question; its
    // content must match the `report.md` in the run folder.
    ASSERT_TRUE(r.image_url);
    const std::string name = std::filesystem::path(*r.image_url).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("what-s-new-[0-9a-f]{8}\\.md"))) << name;
    EXPECT_EQ(test::read_file(*r.image_url), test::read_file(folders[0] / "report.md"));
}

TEST_F(ResearchResource, UnattendedRunsWithoutAskingAndRelaysEvents) {
    ctx.unattended = true;
    // The scripted runner records the relayed events and never touches the
    // stream itself, so any non-empty handle stands for the run's stream.
    auto anchor = std::make_shared<int>(0);
    ctx.event_tx = std::shared_ptr<agent::RunEventSender>(anchor, reinterpret_cast<agent::RunEventSender*>(anchor.get()));
    auto r = call({{"resource", "research"}, {"action", "deep_research"}, {"query", "Q"}, {"depth", "quick"}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(asked.empty());
    std::set<std::string> started;
    bool texts = false;
    std::set<std::string> phases;
    // Read without the runner's lock, which is fine only because the call has returned.
    for (const auto& e : runner->relayed) {
        if (e.kind == "start") started.insert(e.details["task_id"].get<std::string>());
        if (e.kind == "progress" && e.details.contains("text")) texts = true;
        if (e.kind == "progress" && e.payload.is_object()) {
            EXPECT_EQ(e.payload["kind"], "research_progress");
            EXPECT_EQ(e.payload["depth"], "quick");
            phases.insert(e.payload["phase"].get<std::string>());
        }
    }
    EXPECT_TRUE(texts);
    // On this route no start event is sent for scoping, unlike a run that is started without a
    // plan.
    EXPECT_FALSE(started.count("scope"));
    for (const char* t : {"search-0", "search-1", "search-2", "verify-0-0", "synth"}) EXPECT_TRUE(started.count(t)) << t;
    for (const char* p : {"searching", "reading", "verifying", "writing"}) EXPECT_TRUE(phases.count(p)) << p;
    // Emptying the shared slot takes effect on the next call, so the tool looks the runner up when
    // it is called and does not keep the earlier one.
    slot->set(nullptr);
    auto none = call({{"resource", "research"}, {"action", "deep_research"}, {"query", "Q"}});
    EXPECT_TRUE(none.content.starts_with("Deep research is unavailable: "));
}

TEST(ResearchReportFile, Slugs) {
    // The file name ends in the first eight characters after `research-`, here 0123abcd. Runs of
    // other characters become a single hyphen with none left at the end, a question without
    // letters or digits still gets a usable name, and the question's part is cut at 40 characters.
    const std::string id = "research-0123abcd99999999999999999999999";
    EXPECT_EQ(dr::report_file_name("What's new in hiking 2026?!", id), "what-s-new-in-hiking-2026-0123abcd.md");
    EXPECT_EQ(dr::report_file_name("?!*", id), "research-0123abcd.md");
    EXPECT_EQ(dr::report_file_name(std::string(100, 'a'), id), std::string(40, 'a') + "-0123abcd.md");
}

}  // namespace
}  // namespace orvo::tools
