/*
 * Runs the research pipeline from question to report against a scripted model, with no real
 * network. `Model` answers the sub-agents, `runner_for` wraps it together with simple tools, and
 * `request_in` builds a request with a fixed run id so that `run_dir` can find the output. The
 * model's pages and claims are fixed, which makes the counts in the reports predictable. Later
 * tests vary one thing at a time: failing verifiers, a broken synthesis, cancellation, a run
 * recovered while in progress, and a clock that jumps ahead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <thread>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "research_fakes.h"
#include "support/temp_dir.h"
#include "tools/deep_research/run.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/run_records.h"
#include "tools/deep_research/source_id.h"

namespace orvo::tools::deep_research {
namespace {

using json = nlohmann::json;

// The page URLs double as keys: the second one yields the claim that gets refuted, and the first
// is returned twice in different spellings.
const std::vector<std::string> kPages = {"https://docs.example.test/p1", "https://docs.example.test/p2",
                                         "https://docs.example.test/p3", "https://docs.example.test/p4",
                                         "https://docs.example.test/p5"};

// Gives the text after the first `open` up to the next `close`. It is empty if `open` is missing,
// and without a `close` it runs to the end, as substr limits the length to what is there.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto a = text.find(open);
    if (a == std::string::npos) return "";
    a += open.size();
    return text.substr(a, text.find(close, a) - a);
}

json result(const std::string& url) { return {{"url", url}, {"title", "T " + url}, {"relevance", "high"}}; }

// How the scripted model answers each kind of sub-agent.
struct Model {
    // The flags change one stage each. With all of them off, the run ends with one refuted claim,
    // two confirmed ones and a single merged finding.
    bool verifiers_fail = false;
    bool bad_synthesis = false;
    bool no_claims = false;
    bool two_claims = false;

    std::expected<json, std::string> answer(const StructuredAgentRequest& r) const {
        if (r.system.starts_with("You decompose"))
            return json{{"question", "Q"},
                        {"summary", "s"},
                        {"angles",
                         {{{"label", "a0"}, {"query", "q0"}}, {{"label", "a1"}, {"query", "q1"}}, {{"label", "a2"}, {"query", "q2"}}}}};
        if (r.system.starts_with("You are a web searcher")) {
            const auto label = between(r.prompt, "## Web Searcher: ", "\n");
            if (label == "a0") return json{{"results", {result(kPages[0]), result(kPages[1])}}};
            if (label == "a1") return json{{"results", {result(kPages[2]), result(kPages[3])}}};
            return json{{"results", {result(kPages[4]), result("HTTPS://www.docs.example.test/p1/#top")}}};
        }
        if (r.system.starts_with("You extract")) {
            if (no_claims) return json{{"sourceQuality", "unreliable"}, {"claims", json::array()}};
            const auto url = between(r.prompt, "**URL:** ", "\n");
            // The claim text carries the outcome: the verifier branch below looks for it in its
            // prompt and votes to refute.
            const std::string text = url == kPages[1] ? "FALSE claim" : "claim of " + url;
            json claims = {{{"claim", text}, {"quote", "quote of " + url}, {"importance", "central"}}};
            // With this flag five pages give ten claims, which the wall clock test needs.
            if (two_claims) claims.push_back({{"claim", "more of " + url}, {"quote", "q"}, {"importance", "supporting"}});
            return json{{"sourceQuality", "primary"}, {"claims", std::move(claims)}};
        }
        if (r.system.starts_with("You are an adversarial")) {
            if (verifiers_fail) return std::unexpected(std::string("provider error"));
            // The quotation marks are part of the match, so the claim has to appear quoted and
            // complete in the prompt.
            const bool refute = r.prompt.find("\"FALSE claim\"") != std::string::npos;
            return json{{"refuted", refute}, {"evidence", "checked"}, {"confidence", "high"}};
        }
        if (r.system.starts_with("You synthesize")) {
            // `caveats` is left out on purpose. It is a required member, so this reply cannot be
            // read as a report.
            if (bad_synthesis) return json{{"summary", "s"}, {"findings", json::array()}};
            return json{{"summary", "The answer."},
                        {"caveats", "few sources"},
                        {"findings",
                         {{{"claim", "Merged"}, {"confidence", "high"}, {"sources", {kPages[0]}}, {"evidence", "e"}}}}};
        }
        return std::unexpected(std::string("unexpected sub-agent"));
    }
};

std::shared_ptr<ScriptedRunner> runner_for(Model model) {
    // The model is captured by value, so the runner can outlive the argument.
    auto runner = std::make_shared<ScriptedRunner>(
        [model](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) { return model.answer(r); });
    runner->tools = [](const std::string&, const json& input) {
        // Failing the browser sends page fetches on to the http tool, whose reply repeats the URL
        // so that stored sources can be told apart.
        if (input.value("resource", "") == "browser") return tool_result_error("no browser");
        return tool_result_ok("text of " + input.value("url", ""));
    };
    return runner;
}

// Events can come from several worker threads, so the callbacks take `mu` before they append.
// Tests read the lists after the run has returned.
struct Recorded {
    std::mutex mu;
    std::vector<std::string> started;
    std::vector<json> progress;
};

ResearchEventsHandle recording(const std::shared_ptr<Recorded>& rec) {
    // The callbacks share ownership of `rec`, so it stays valid for as long as the events object
    // is held.
    auto events = std::make_shared<ResearchEvents>();
    events->subagent_start = [rec](const json& d) {
        std::lock_guard lock(rec->mu);
        rec->started.push_back(d["task_id"]);
    };
    events->research_progress = [rec](const json& d) {
        std::lock_guard lock(rec->mu);
        rec->progress.push_back(d);
    };
    return events;
}

// The test pages' hosts stand for a public address.
HostResolver public_resolver() {
    // Gives one public address for whatever name it is asked, so the made-up host names pass the
    // address check without DNS.
    return [](const std::string&, const std::string&) {
        return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"93.184.216.34"});
    };
}

DeepResearchRequest request_in(const test::TempDir& dir, std::shared_ptr<StructuredRunner> runner) {
    // The plan, the events, the clock and the cancel token keep their defaults, and tests set the
    // one they are about. Without a plan the run does its own scoping.
    return DeepResearchRequest{.data_dir = dir.path(),
                               .run_id = "research-0123456789abcdef0123456789abcdef",
                               .question = "Q",
                               .runner = std::move(runner),
                               .preset = preset_for_depth("quick"),
                               .resolve_host = public_resolver()};
}

std::filesystem::path run_dir(const test::TempDir& dir) {
    return dir / "research/research-0123456789abcdef0123456789abcdef";
}

json read_json_file(const std::filesystem::path& p) { return json::parse(test::read_file(p)); }

TEST(ResearchSourceId, KnownValues) {
    // Source ids are used in file names and task names, so a change in how they are computed would
    // separate stored files from the ids that refer to them.
    EXPECT_EQ(source_id("https://www.Example.com/a"), "f7f79e6079f53d69");
    EXPECT_EQ(source_id("https://example.com/article"), "a81ba4092eadc0a0");
}

TEST(ResearchFetch, BrowserOnlyVisitsPublicHosts) {
    struct Case {
        std::string url;
        std::vector<std::string> addresses;
        bool allowed;
    };
    // One private address among several is enough to refuse a host. The literal loopback addresses
    // are refused though the resolver returns none, and a file URL is refused by its scheme.
    const Case cases[] = {
        {"https://docs.example.test/a", {"93.184.216.34"}, true},
        {"https://docs.example.test/a", {"93.184.216.34", "10.0.0.1"}, false},
        {"http://127.0.0.1/x", {}, false},
        {"https://[::1]/x", {}, false},
        {"file:///etc/passwd", {}, false},
    };
    for (const auto& c : cases) {
        auto resolver = [&c](const std::string&, const std::string&) {
            return std::expected<std::vector<std::string>, std::string>(c.addresses);
        };
        EXPECT_EQ(screen_browser_target(c.url, resolver).has_value(), c.allowed) << c.url;
    }
}

TEST(ResearchFetch, PageTextNeeds400BytesAndForbiddenStatusesYieldNothing) {
    struct Case {
        std::size_t browser_bytes;
        std::optional<std::uint16_t> http_status;
        bool http_used;
        bool claims;
    };
    // The browser text is padded with a space on both sides, so 399 bytes arrive as 401. Since 399
    // still falls back to http and 400 does not, the limit applies to the trimmed text. With no
    // browser text the http status decides: 403 and 429 yield nothing even though a body came
    // back, while 200 is used.
    const Case cases[] = {{399, std::nullopt, true, true}, {400, std::nullopt, false, true},
                          {0, 403, true, false}, {0, 429, true, false}, {0, 200, true, true}};
    for (const auto& c : cases) {
        test::TempDir dir;
        auto runner = std::make_shared<ScriptedRunner>(
            [](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) { return Model{}.answer(r); });
        runner->tools = [&c](const std::string&, const json& input) {
            // Only the step after `navigate` returns page text; the navigation reply itself is
            // just an acknowledgement.
            if (input["resource"] == "browser")
                return input["action"] == "navigate" ? tool_result_ok("ok") : tool_result_ok(" " + std::string(c.browser_bytes, 'x') + " ");
            auto r = tool_result_ok("http text");
            r.status_code = c.http_status;
            return r;
        };
        // `sources_dir` is the temporary folder itself, so the stored page is looked for directly
        // in it and not in a run folder.
        StepContext ctx{.runner = runner,
                        .run_id = "r",
                        .question = "Q",
                        .sources_dir = dir.path(),
                        .permits = std::make_shared<core::Semaphore>(8),
                        .progress = std::make_shared<SharedProgress>(ResearchProgress{}, nullptr),
                        .preset = preset_for_depth("quick"),
                        .resolve_host = public_resolver()};
        auto out = extract_source(ctx, {kPages[0], "t", "a0", Level::high}, core::CancellationToken());
        bool http = false;
        for (const auto& call : runner->tool_calls) http = http || call.input["resource"] == "http";
        EXPECT_EQ(http, c.http_used) << c.browser_bytes;
        EXPECT_EQ(out.claim_count > 0, c.claims) << c.browser_bytes;
        // The page file is kept only when its text was usable; a 403 or 429 leaves none behind.
        EXPECT_EQ(std::filesystem::exists(dir / ("src_" + source_id(kPages[0]) + ".txt")), c.claims);
        if (!c.claims) {
            EXPECT_EQ(out.quality, SourceQuality::unreliable);
        }
        // The tabs are closed under the fetch session's own key, also when the page came through
        // http or not at all.
        EXPECT_EQ(runner->closed.front(), "subagent:r:sa-fetch-" + source_id(kPages[0]));
    }
    // A refused host is a failed fetch: the web tool is never called.
    test::TempDir dir;
    auto runner = runner_for({});
    StepContext ctx{.runner = runner,
                    .run_id = "r",
                    .question = "Q",
                    .sources_dir = dir.path(),
                    .permits = std::make_shared<core::Semaphore>(8),
                    .progress = std::make_shared<SharedProgress>(ResearchProgress{}, nullptr),
                    .preset = preset_for_depth("quick"),
                    .resolve_host = [](const std::string&, const std::string&) {
                        // A private address makes the check fail before a tool is called, so the
                        // http fallback is not tried either.
                        return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"192.168.1.2"});
                    }};
    auto refused = extract_source(ctx, {kPages[0], "t", "a0", Level::high}, core::CancellationToken());
    EXPECT_EQ(refused.claim_count, 0u);
    EXPECT_TRUE(runner->tool_calls.empty());
}

// Follows one complete run through its files in the order of the stages: scope, search, fetch
// plan, claims, verdicts and report.
TEST(ResearchRun, WholeRunEndsInACitedReportOnDisk) {
    test::TempDir dir;
    auto rec = std::make_shared<Recorded>();
    auto req = request_in(dir, runner_for({}));
    req.events = recording(rec);
    auto report = run_deep_research(std::move(req));
    ASSERT_TRUE(report) << report.error().message();
    const auto folder = run_dir(dir);

    auto meta = read_run_meta(test::read_file(folder / "meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, RunStatus::completed);
    EXPECT_TRUE(meta->completed_at);
    EXPECT_EQ(read_json_file(folder / "scope.json")["angles"].size(), 3u);
    EXPECT_EQ(read_json_file(folder / "search.json").size(), 3u);

    auto plan = read_json_file(folder / "fetch_plan.json");
    // Six search results become five pages to fetch and one duplicate.
    ASSERT_EQ(plan["fetch"].size(), 5u);
    ASSERT_EQ(plan["dropped"].size(), 1u);
    const auto& dup = plan["dropped"][0];
    EXPECT_EQ(dup["reason"], "duplicate");
    // Which spelling of the first page is kept depends on which search is handled first, so the
    // test looks up the angle that was fetched and compares with that instead of naming one.
    std::string taker;
    for (const auto& f : plan["fetch"])
        if (f["url"] == kPages[0] || f["url"] == "HTTPS://www.docs.example.test/p1/#top") taker = f["angle"];
    EXPECT_EQ(dup["dup_of"], taker);

    auto claims = read_json_file(folder / "claims.json");
    ASSERT_EQ(claims.size(), 5u);
    // Claim ids start at 0 within each source, and each page here yields one claim.
    for (const auto& c : claims) EXPECT_EQ(c["id"], 0);
    EXPECT_EQ(claims[0].begin().key(), "id");
    auto verdicts = read_json_file(folder / "verdicts.json");
    // The quick preset verifies only three of the five claims.
    EXPECT_EQ(verdicts.size(), 3u);

    auto stored = read_json_file(folder / "report.json");
    // The list of confirmed claims is stored only when synthesis could not merge them, as
    // UnreadableSynthesisIsSalvaged shows.
    EXPECT_FALSE(stored.contains("confirmed"));
    EXPECT_EQ(stored["findings"].size(), 1u);
    const std::string md = test::read_file(folder / "report.md");
    EXPECT_TRUE(md.starts_with("# Research: Q\n\nThe answer.\n"));
    // The vote gives supporters first, so 0-3 means that all three verifiers refuted the claim.
    EXPECT_NE(md.find("## Refuted (for transparency)\n- FALSE claim (" + kPages[1] + ", vote 0-3)\n"), std::string::npos);
    // The numbers fit together: 5 claims, of which 3 were verified, split into 2 confirmed and 1
    // killed, with 1 finding after merging.
    EXPECT_TRUE(md.ends_with(
        "_3 angles \u00B7 5 sources \u00B7 5 claims \u2192 3 verified, 2 confirmed, 1 killed, 0 unverified \u00B7 1 findings_\n"));
    // Uses the third page because its URL has one spelling only; the first page could have been
    // stored under either of two.
    EXPECT_EQ(test::read_file(folder / ("sources/src_" + source_id(kPages[2]) + ".txt")),
              "URL: " + kPages[2] + "\n\ntext of " + kPages[2]);

    std::set<std::string> started(rec->started.begin(), rec->started.end());
    // The verify tasks are named by claim and then by vote, so three claims with three votes run
    // from 0-0 to 2-2.
    for (const char* t : {"scope", "search-0", "search-1", "search-2", "verify-0-0", "verify-2-2", "synth"})
        EXPECT_TRUE(started.count(t)) << t;
    EXPECT_TRUE(started.count("fetch-" + source_id(kPages[3])));
    std::vector<std::string> phases;
    for (const auto& p : rec->progress) {
        EXPECT_EQ(p["depth"], "quick");
        // Drops immediate repeats, as a phase reports progress many times. Only the presence of
        // the phases is checked below, not their order.
        if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
    }
    for (const char* ph : {"searching", "reading", "verifying", "writing"})
        EXPECT_NE(std::find(phases.begin(), phases.end(), ph), phases.end()) << ph;
}

TEST(ResearchRun, GivenPlanIsUsedWithoutScoping) {
    test::TempDir dir;
    auto rec = std::make_shared<Recorded>();
    auto runner = runner_for({});
    auto req = request_in(dir, runner);
    req.events = recording(rec);
    // The label matches neither a0 nor a1, so the scripted search answers with its last branch.
    req.plan = ScopeOut{.question = "Q", .summary = "given", .angles = {{"only", "q", std::nullopt}}};
    ASSERT_TRUE(run_deep_research(std::move(req)));
    // The given plan is stored as if the run had made it, so the folder is complete either way.
    EXPECT_EQ(read_json_file(run_dir(dir) / "scope.json")["summary"], "given");
    EXPECT_EQ(std::count(rec->started.begin(), rec->started.end(), "scope"), 0);
    for (const auto& r : runner->requests) EXPECT_FALSE(r.system.starts_with("You decompose"));
}

TEST(ResearchRun, FailedVerifiersLeaveEveryClaimUnverified) {
    test::TempDir dir;
    // A verifier that errors casts no vote. The claims must end up unverified, not refuted, and
    // the run still completes with a report that says so.
    auto report = run_deep_research(request_in(dir, runner_for({.verifiers_fail = true})));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->summary.starts_with("Could not verify any claims \u2014 all 3 verifier panels failed ("));
    EXPECT_EQ(report->unverified.size(), 3u);
    const auto md = test::read_file(run_dir(dir) / "report.md");
    EXPECT_NE(md.find("## Unverified (verifier panel errored \u2014 not adjudicated)\n"), std::string::npos);
    EXPECT_EQ(read_run_meta(test::read_file(run_dir(dir) / "meta.json"))->status, RunStatus::completed);
}

TEST(ResearchRun, UnreadableSynthesisIsSalvaged) {
    test::TempDir dir;
    auto report = run_deep_research(request_in(dir, runner_for({.bad_synthesis = true})));
    ASSERT_TRUE(report);
    // Three claims were verified and one was refuted, so two are left to hand back unmerged when
    // the synthesis reply cannot be read.
    EXPECT_EQ(report->summary, "Synthesis step was skipped or failed \u2014 returning 2 verified claims unmerged.");
    ASSERT_TRUE(report->confirmed);
    EXPECT_EQ(report->confirmed->size(), 2u);
    EXPECT_EQ(report->confirmed->at(0).vote, "3-0");
    EXPECT_TRUE(report->findings.empty());
    EXPECT_TRUE(read_json_file(run_dir(dir) / "report.json").contains("confirmed"));
    // Counts merged findings, so it is zero although the report does carry two confirmed claims.
    EXPECT_EQ(report->stats.after_synthesis, 0u);
}

TEST(ResearchRun, NothingExtractedGivesTheNoClaimsReport) {
    test::TempDir dir;
    auto report = run_deep_research(request_in(dir, runner_for({.no_claims = true})));
    ASSERT_TRUE(report);
    // All five pages were fetched and stored; it is the extraction that gave nothing. The one
    // duplicate is the second spelling of the first page.
    EXPECT_EQ(report->summary, "No claims extracted. 5 sources fetched, all empty/failed. 1 URL dupes, 0 budget-dropped.");
    EXPECT_EQ(report->stats.sources_fetched, 5u);
    EXPECT_EQ(report->stats.url_dupes, 1u);
    // With no claims the run skips verification and goes straight to its report.
    EXPECT_FALSE(std::filesystem::exists(run_dir(dir) / "verdicts.json"));
}

TEST(ResearchRun, CancelledRunStopsAtItsCheckpoint) {
    test::TempDir dir;
    auto runner = runner_for({});
    auto req = request_in(dir, runner);
    // Cancelled before the start, the run still creates its folder and records the cancelled
    // status, but stops before it writes a scope.
    req.cancel.cancel();
    auto r = run_deep_research(std::move(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled");
    EXPECT_TRUE(r.error().is(ResearchError::Kind::Cancelled));
    EXPECT_EQ(read_run_meta(test::read_file(run_dir(dir) / "meta.json"))->status, RunStatus::cancelled);
    EXPECT_FALSE(std::filesystem::exists(run_dir(dir) / "scope.json"));

    // Cancelled while the angles are searched: no search.json.
    test::TempDir dir2;
    // Copies of a token share their state: the script cancels its own copy, and the run sees it
    // through the one in the request.
    core::CancellationToken token;
    auto cancelling = std::make_shared<ScriptedRunner>([token](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) {
        if (r.system.starts_with("You are a web searcher")) token.cancel();
        // The search still succeeds after the cancel, so it is the token and not a failed search
        // that stops the run before `search.json`.
        return Model{}.answer(r);
    });
    cancelling->tools = runner->tools;
    auto req2 = request_in(dir2, cancelling);
    req2.cancel = token;
    auto r2 = run_deep_research(std::move(req2));
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message(), "cancelled");
    EXPECT_TRUE(std::filesystem::exists(run_dir(dir2) / "scope.json"));
    EXPECT_FALSE(std::filesystem::exists(run_dir(dir2) / "search.json"));
}

TEST(ResearchRun, CancelledVerificationOrSynthesisEndsCancelled) {
    // Failures in these two stages normally still lead to a completed report, so cancellation has
    // to be told apart from failure here: no report is written and the status is cancelled.
    for (const char* stage : {"You are an adversarial", "You synthesize"}) {
        test::TempDir dir;
        core::CancellationToken token;
        auto runner = std::make_shared<ScriptedRunner>([token, stage](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) {
            if (r.system.starts_with(stage)) token.cancel();
            return Model{}.answer(r);
        });
        runner->tools = runner_for({})->tools;
        auto req = request_in(dir, runner);
        req.cancel = token;
        auto r = run_deep_research(std::move(req));
        ASSERT_FALSE(r) << stage;
        EXPECT_EQ(r.error().message(), "cancelled");
        EXPECT_EQ(read_run_meta(test::read_file(run_dir(dir) / "meta.json"))->status, RunStatus::cancelled);
        EXPECT_FALSE(std::filesystem::exists(run_dir(dir) / "report.json"));
    }
}

// A process that stops mid-run leaves its record "running"; the next start
// marks it failed and leaves finished runs as they were.
TEST(ResearchRun, RestartInTheMiddleIsRecovered) {
    test::TempDir dir;
    ASSERT_TRUE(run_deep_research(request_in(dir, runner_for({}))));
    // Kept to prove later that recovery does not touch a finished run in the same root.
    const auto done_meta = test::read_file(run_dir(dir) / "meta.json");

    std::mutex mu;
    std::condition_variable cv;
    bool verifying = false;
    bool release = false;
    // Captures the mutex, the condition variable and both flags by reference, so the run must be
    // joined before they go out of scope.
    auto blocking = std::make_shared<ScriptedRunner>([&](const StructuredAgentRequest& r, std::atomic<std::uint64_t>&) {
        if (r.system.starts_with("You are an adversarial")) {
            std::unique_lock lock(mu);
            verifying = true;
            cv.notify_all();
            // Holds the verifier inside its request, which keeps the run in its verifying stage
            // until the test lets go. The wait gives up `mu`, so other verifiers can get here too.
            cv.wait(lock, [&] { return release; });
        }
        return Model{}.answer(r);
    });
    blocking->tools = runner_for({})->tools;
    // The second run shares the data folder but has its own id, so the two records lie side by
    // side.
    auto req = request_in(dir, blocking);
    req.run_id = "research-ffffffffffffffffffffffffffffffff";
    std::thread run([req = std::move(req)]() mutable { (void)run_deep_research(std::move(req)); });
    {
        std::unique_lock lock(mu);
        // The predicate covers the case where the verifier signals before this wait begins.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return verifying; }));
    }
    const auto mid = dir / "research/research-ffffffffffffffffffffffffffffffff/meta.json";
    EXPECT_EQ(read_run_meta(test::read_file(mid))->status, RunStatus::running);
    // Recovery goes by the record alone. The run is still alive in this process, yet it is marked
    // failed, just as it would be after a restart.
    EXPECT_EQ(recover_orphaned_runs(dir / "research", 5), 1u);
    auto failed = read_run_meta(test::read_file(mid));
    EXPECT_EQ(failed->status, RunStatus::failed);
    EXPECT_EQ(failed->completed_at, 5);
    EXPECT_EQ(test::read_file(run_dir(dir) / "meta.json"), done_meta);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    // Several verifiers may be waiting, so all of them are woken. The released run then finishes
    // by itself, and what it writes to its record after that is not checked.
    cv.notify_all();
    run.join();
}

TEST(ResearchRun, WallClockGuardVerifiesTheTopFive) {
    // 2700 seconds is 45 minutes. Exactly that long is still within the limit, and one second more
    // is over it.
    for (std::uint64_t elapsed_s : {2700u, 2701u}) {
        test::TempDir dir;
        auto req = request_in(dir, runner_for({.two_claims = true}));
        // The quick preset verifies only three claims, which would hide a cap of five; with this
        // preset all ten are verified when time allows.
        req.preset = preset_for_depth("standard");
        auto calls = std::make_shared<std::atomic<int>>(0);
        // The first reading is the start, 1,000,000 ms, and later readings are already past the
        // whole interval: 3,700,000 ms for 2700 s and 3,701,000 ms for 2701 s. The counter is
        // shared and atomic, so copies of the function on different threads agree on which reading
        // came first.
        req.clock_ms = [calls, elapsed_s] { return (*calls)++ == 0 ? 1'000'000u : 1'000'000u + elapsed_s * 1000; };
        auto report = run_deep_research(std::move(req));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->stats.claims_extracted, 10u);
        // Being over time shortens the verification and does not fail the run: five of the ten
        // claims are still checked and the report is returned.
        EXPECT_EQ(report->stats.claims_verified, elapsed_s > 2700 ? 5u : 10u) << elapsed_s;
    }
}

}  // namespace
}  // namespace orvo::tools::deep_research
