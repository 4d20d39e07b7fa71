/*
 * Runs the deep research steps against scripted runners in place of a model, and checks both what
 * each step returns and what it sent. The tests follow the data: a question becomes search angles,
 * claims are ranked and classified by votes, and the survivors go into a synthesis prompt whose
 * answer is parsed. The guard tests use real threads and clocks, so their sleeps and stall periods
 * only work in proportion to each other. Runners keep the requests they got and the session keys
 * closed on them, which the assertions read after a step returns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "research_fakes.h"
#include "support/temp_dir.h"
#include "tools/deep_research/claim_votes.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/run_records.h"
#include "tools/deep_research/scope_step.h"
#include "tools/deep_research/steps.h"

namespace orvo::tools::deep_research {
namespace {

using namespace std::chrono_literals;

// Gives every request the same JSON, whatever it asks. The value is captured by copy, so the
// runner can outlive this call.
std::shared_ptr<ScriptedRunner> answering(nlohmann::json answer) {
    return std::make_shared<ScriptedRunner>(
        [answer](const StructuredAgentRequest&, std::atomic<std::uint64_t>&) { return answer; });
}

// One silent runner serves both halves: first the stall period runs out, then the caller cancels.
// The error kind and the text are checked separately because each outcome has its own pair.
TEST(ResearchGuard, StallAndCancelAbandonTheSubagent) {
    auto silent = std::make_shared<ScriptedRunner>([](const StructuredAgentRequest&, std::atomic<std::uint64_t>&) {
        // Twice the 1s stall period, with the activity counter untouched, so the guard has to give
        // up before this answer arrives.
        std::this_thread::sleep_for(2s);
        return std::expected<nlohmann::json, std::string>(nlohmann::json::object());
    });
    StructuredAgentRequest req{.session_key = "subagent:r:sa-x"};
    auto stalled = run_research_subagent(silent, req, core::CancellationToken(), StallWatch{.period = 1s});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(), "sub-agent stalled: no activity for 1s");
    EXPECT_TRUE(stalled.error().is(ResearchError::Kind::Stalled));
    // The session is closed even though its sub-agent was abandoned. This is checked before the
    // second run, which uses the same runner and key.
    EXPECT_EQ(silent->closed, std::vector<std::string>{"subagent:r:sa-x"});

    core::CancellationToken token;
    // The thread holds a copy of the token, yet cancelling it must reach the caller's one: copies
    // share their state.
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    // A 60s period cannot expire while the script sleeps for 2s, so only the cancel at 50ms can
    // cause an error. If it were ignored, the call would succeed with an empty object.
    auto cancelled = run_research_subagent(silent, req, token, StallWatch{.period = 60s});
    // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
    // joinable std::thread terminates the program.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "cancelled");
    EXPECT_TRUE(cancelled.error().is(ResearchError::Kind::Cancelled));
}

// An abandoned sub-agent is told so: its own request's token is cancelled
// when the caller is cancelled and when the guard gives up on a stall, so
// its model and tool calls end too instead of running on unseen.
TEST(ResearchGuard, AnAbandonedSubagentIsCancelledItself) {
    // Held through a shared_ptr because a script can still be running after the guard has
    // returned. The mutex guards the count, which goes up once per script that got past its wait.
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        int ended = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto waits_for_cancel = std::make_shared<ScriptedRunner>(
        [seen](const StructuredAgentRequest& req, std::atomic<std::uint64_t>&) {
            // This is the token in the sub-agent's own request. Neither call below sets one, so
            // the wait ends only if the guard supplies a token and cancels it.
            req.cancel.wait();
            std::lock_guard lock(seen->mu);
            ++seen->ended;
            seen->cv.notify_all();
            return std::expected<nlohmann::json, std::string>(std::unexpected(std::string("stopped")));
        });
    core::CancellationToken token;
    // Nothing orders this thread against the call below, so the cancel may land before or during
    // the run. The final count of 2 needs the script to have been entered in either case.
    std::thread canceller([token] { token.cancel(); });
    auto cancelled = run_research_subagent(waits_for_cancel, StructuredAgentRequest{.session_key = "a"}, token,
                                           StallWatch{.period = 60s});
    canceller.join();
    ASSERT_FALSE(cancelled);
    // The caller's token is never cancelled here, so giving up on the stall is the only thing that
    // can release the script.
    auto stalled = run_research_subagent(waits_for_cancel, StructuredAgentRequest{.session_key = "b"},
                                         core::CancellationToken(), StallWatch{.period = 1s});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(), "sub-agent stalled: no activity for 1s");
    std::unique_lock lock(seen->mu);
    // The guard may return before the scripts have finished, hence the wait. The predicate also
    // covers scripts that ended earlier, and 60s is an upper bound, not a delay.
    EXPECT_TRUE(seen->cv.wait_for(lock, 60s, [&] { return seen->ended == 2; })) << "sub-agents still running";
}

// The run takes about 800ms in all, well over the 300ms period, but no gap between counts is much
// longer than 100ms. It passes only if the stall clock starts again whenever the counter moves.
TEST(ResearchGuard, ActiveSubagentIsNeverAbandoned) {
    auto busy = std::make_shared<ScriptedRunner>([](const StructuredAgentRequest&, std::atomic<std::uint64_t>& n) {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(100ms);
            ++n;
        }
        return std::expected<nlohmann::json, std::string>(nlohmann::json{{"ok", true}});
    });
    auto r = run_research_subagent(busy, StructuredAgentRequest{.session_key = "k"}, core::CancellationToken(),
                                  StallWatch{.period = 300ms});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ(busy->closed, std::vector<std::string>{"k"});
}

// The range {3, 3} only shapes the schema that is sent: the answer's two angles are accepted, in
// the order given, although the minimum is 3.
TEST(ResearchScope, AnswerIsTakenAsReadAndBadOnesSalvaged) {
    auto good = answering({{"question", "Q?"},
                           {"summary", "s"},
                           {"angles", {{{"label", "b"}, {"query", "x"}}, {{"label", "a"}, {"query", "y"}}}}});
    auto scope = scope_question(good, "research-1", "  q  ", {3, 3}, core::CancellationToken());
    EXPECT_EQ(scope.question, "Q?");
    ASSERT_EQ(scope.angles.size(), 2u);
    EXPECT_EQ(scope.angles[0].label, "b");
    ASSERT_EQ(good->requests.size(), 1u);
    const auto& req = good->requests[0];
    EXPECT_EQ(req.session_key, "subagent:research-1:sa-scope");
    EXPECT_TRUE(req.tools.empty());
    EXPECT_EQ(req.schema.get()["properties"]["angles"]["minItems"], 3);
    EXPECT_EQ(req.schema.get()["properties"]["angles"]["maxItems"], 3);
    // The question goes into the prompt with its outer spaces intact; nothing trims it.
    EXPECT_NE(req.prompt.find("## Question\n  q  \n\n## Task\n"), std::string::npos);
    EXPECT_TRUE(req.prompt.ends_with("\n\nStructured output only."));
    EXPECT_EQ(good->closed, std::vector<std::string>{"subagent:research-1:sa-scope"});

    // One answer is a bare string, the other an object without angles. Scoping reports no error
    // for either: the raw question becomes the single angle, even below the minimum of 3, and the
    // second answer's own question "q" is dropped.
    for (const nlohmann::json& bad : {nlohmann::json("text"), nlohmann::json{{"question", "q"}, {"summary", "s"}}}) {
        auto salvaged = scope_question(answering(bad), "r", "  raw q ", {3, 6}, core::CancellationToken());
        EXPECT_EQ(salvaged.question, "  raw q ");
        EXPECT_EQ(salvaged.summary, "Scope step failed; searching the raw question directly.");
        ASSERT_EQ(salvaged.angles.size(), 1u);
        EXPECT_EQ(salvaged.angles[0].label, "direct");
        EXPECT_EQ(salvaged.angles[0].query, "  raw q ");
        EXPECT_FALSE(salvaged.angles[0].rationale);
    }
}

// Quote and source are derived from the text, so claim("A", ...) has quote "q-A" and source "u-A",
// and the expected strings below rely on those prefixes. The id is left at its default.
ExtractedClaim claim(const std::string& text, Importance imp, SourceQuality q) {
    return ExtractedClaim{.text = text, .quote = "q-" + text, .source_url = "u-" + text,
                          .importance = imp, .source_quality = q};
}

// Importance decides first, so the tangential claim comes last despite its primary source. Quality
// then puts c-primary ahead of the forum claims, which tie and keep their input order.
TEST(ResearchClaims, RankingIsStableByImportanceThenQuality) {
    using I = Importance;
    using Q = SourceQuality;
    auto ranked = rank_claims({claim("t", I::tangential, Q::primary), claim("c-forum-1", I::central, Q::forum),
                               claim("s", I::supporting, Q::primary), claim("c-primary", I::central, Q::primary),
                               claim("c-forum-2", I::central, Q::forum)},
                              10);
    std::vector<std::string> order;
    // Joining text and id checks two things at once: the order, and that ids are numbered from 0
    // in ranked order rather than input order.
    for (const auto& c : ranked) order.push_back(c.text + "#" + std::to_string(c.id));
    EXPECT_EQ(order, (std::vector<std::string>{"c-primary#0", "c-forum-1#1", "c-forum-2#2", "s#3", "t#4"}));
    // Ten equal claims cut to three keep ids 0, 1 and 2.
    std::vector<ExtractedClaim> ten(10, claim("x", I::central, Q::blog));
    auto kept = rank_claims(ten, 3);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].id, 2u);
}

// With the threshold of 2 used here, two refuting votes kill a claim even if a third supports it.
// One up and one down make two valid votes with a single refutation, so the claim is confirmed. A
// lone refutation is too few votes and leaves it unverified.
TEST(ResearchClaims, VoteRuleAndVerdictObject) {
    const Verdict up{.refuted = false, .evidence = "e", .confidence = Level::high};
    const Verdict down{.refuted = true, .evidence = "f", .confidence = Level::low, .counter_source = "cs"};
    struct Case {
        // An empty entry is a vote without a verdict: it counts neither as valid nor as refuting.
        std::vector<std::optional<Verdict>> votes;
        ClaimClass expected;
    };
    const Case cases[] = {
        {{down, down, std::nullopt}, ClaimClass::killed},
        {{down, down, up}, ClaimClass::killed},
        {{up, down, std::nullopt}, ClaimClass::confirmed},
        {{down, std::nullopt, std::nullopt}, ClaimClass::unverified},
        {{std::nullopt, std::nullopt, std::nullopt}, ClaimClass::unverified},
    };
    for (const auto& c : cases) {
        ClaimVotes cv{.claim = claim("c", Importance::central, SourceQuality::primary), .votes = c.votes};
        EXPECT_EQ(classify_claim(cv, 2), c.expected);
    }
    ClaimVotes none{.claim = claim("c", Importance::central, SourceQuality::primary),
                    .votes = {std::nullopt, std::nullopt, std::nullopt}};
    // Object keys are dumped in sorted order, so the text can be compared exactly. Missing votes
    // stay in the array as null, keeping each vote's position.
    EXPECT_EQ(verdict_object(none, 2).dump(),
              R"({"claim":"c","refuted":false,"refutes":0,"source":"u-c","survives":false,"valid":0,"votes":[null,null,null]})");
    ClaimVotes mixed{.claim = claim("c", Importance::central, SourceQuality::primary), .votes = {up, down}};
    // The key counterSource appears only for the vote that has one.
    EXPECT_EQ(verdict_object(mixed, 2)["votes"].dump(),
              R"([{"confidence":"high","evidence":"e","refuted":false},{"confidence":"low","counterSource":"cs","evidence":"f","refuted":true}])");
}

TEST(ResearchClaims, SynthesisPromptAndAnswer) {
    const Verdict up{.refuted = false, .evidence = "e", .confidence = Level::high};
    const Verdict down{.refuted = true, .evidence = "f", .confidence = Level::low};
    auto first = claim("A", Importance::central, SourceQuality::primary);
    // An id other than 0 shows that the prompt's "[0]" is the claim's position in the list, not
    // its id.
    first.id = 7;
    // Two supporting votes and an absent one must read "2-0": the absent vote is left out of the
    // tally.
    std::vector<ClaimVotes> confirmed{{first, {up, up, std::nullopt}}};
    auto req = build_synthesis_request("Q", "research-9", confirmed, {});
    EXPECT_NE(req.prompt.find("**Question:** Q\n\n1 claims survived"), std::string::npos);
    EXPECT_NE(req.prompt.find("## Confirmed claims\n### [0] A\nVote: 2-0 \u00B7 Source: u-A (Primary)\nQuote: \"q-A\"\n\n## Instructions\n"),
              std::string::npos);
    EXPECT_EQ(req.session_key, "subagent:research-9:sa-synth");
    // Supporting votes are written first, so one up and two down read "1-2". The refuted section
    // appears only when this list has entries; the earlier prompt goes straight from the quote to
    // the instructions.
    std::vector<ClaimVotes> killed{{claim("K", Importance::central, SourceQuality::blog), {down, down, up}}};
    auto with_killed = build_synthesis_request("Q", "r", confirmed, killed);
    EXPECT_NE(with_killed.prompt.find("\"q-A\"\n\n## Refuted claims (for transparency)\n- \"K\" (u-K, vote 1-2)\n\n## Instructions"),
              std::string::npos);

    // Unlike scoping, synthesis does not salvage an incomplete answer; it returns an error naming
    // the missing field.
    auto no_caveats = synthesize_findings(answering({{"summary", "s"}, {"findings", nlohmann::json::array()}}), req,
                                          core::CancellationToken());
    ASSERT_FALSE(no_caveats);
    EXPECT_EQ(no_caveats.error().message(), "output deserialize failed: missing field `caveats`");
    auto ok = synthesize_findings(answering({{"summary", "s"},
                                             {"caveats", "c"},
                                             {"findings",
                                              {{{"claim", "c"},
                                                {"confidence", "medium"},
                                                {"sources", {"u"}},
                                                {"evidence", "e"}}}}}),
                                  req, core::CancellationToken());
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->findings.size(), 1u);
}

// Every failure of a step names its cause; the text is the step's own.
TEST(ResearchErrors, EachFailureCarriesItsKindAndText) {
    using Kind = ResearchError::Kind;
    test::TempDir dir;
    // Stands in for name lookup with fixed addresses, so no case touches the network.
    auto resolving = [](std::vector<std::string> addresses) {
        return HostResolver([addresses](const std::string&, const std::string&) {
            return std::expected<std::vector<std::string>, std::string>(addresses);
        });
    };
    const HostResolver unresolved = [](const std::string&, const std::string&) {
        return std::expected<std::vector<std::string>, std::string>(std::unexpected(std::string("no such host")));
    };
    auto failing = std::make_shared<ScriptedRunner>([](const StructuredAgentRequest&, std::atomic<std::uint64_t>&) {
        return std::expected<nlohmann::json, std::string>(std::unexpected(std::string("model unavailable")));
    });
    const auto no_caveats = answering({{"summary", "s"}, {"findings", nlohmann::json::array()}});
    const auto synthesis = build_synthesis_request("Q", "r", {}, {});
    // The results are computed while the array is initialised, so every call has run before the
    // loop starts. The ftp case resolves to a public address, which leaves the scheme as the only
    // ground for refusal. A lookup error and an empty address list are both Failed, but only the
    // first has a cause to append.
    struct Case {
        const char* what;
        ResearchResult<void> result;
        Kind kind;
        std::string text;
    } cases[] = {
        {"scheme", screen_browser_target("ftp://docs.example.test/a", resolving({"93.184.216.34"})), Kind::Refused,
         "unsupported URL scheme: ftp"},
        {"private address", screen_browser_target("https://docs.example.test/a", resolving({"10.0.0.1"})),
         Kind::Refused, "refused: docs.example.test resolves to a non-public address"},
        {"resolver", screen_browser_target("https://docs.example.test/a", unresolved), Kind::Failed,
         "cannot resolve docs.example.test: no such host"},
        {"no address", screen_browser_target("https://docs.example.test/a", resolving({})), Kind::Failed,
         "cannot resolve docs.example.test"},
        {"submission", write_worker_findings(dir.path(), WorkerFindings{.subtask_id = "../x"}), Kind::InvalidInput,
         "subtask_id is required"},
        {"status of no run", update_run_status(dir / "none", RunStatus::running), Kind::Storage,
         "Failed to read meta.json: No such file or directory"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
        EXPECT_EQ(c.result.error().message(), c.text) << c.what;
    }
    // An answer that arrives but does not fit is Unreadable, while a runner that gives no answer
    // is Failed and its text is passed on unchanged.
    auto unreadable = synthesize_findings(no_caveats, synthesis, core::CancellationToken());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, Kind::Unreadable);
    EXPECT_EQ(unreadable.error().message(), "output deserialize failed: missing field `caveats`");
    auto failed = synthesize_findings(failing, synthesis, core::CancellationToken());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Failed);
    EXPECT_EQ(failed.error().message(), "model unavailable");
    // A lone brace is truncated JSON, so this fails in parsing, not in storage.
    EXPECT_EQ(read_run_meta("{").error().kind, Kind::Unreadable);
}

}  // namespace
}  // namespace orvo::tools::deep_research
