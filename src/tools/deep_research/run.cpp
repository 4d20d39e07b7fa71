/*
 * Carries one request through the whole research pipeline, on the caller's thread except where
 * work fans out. Angles become extracted sources, their claims are pooled and ranked, each ranked
 * claim collects votes, and the votes sort it into confirmed, killed or unverified before a report
 * is built. Searching and voting start threads that share one StepContext and are joined before
 * the next stage reads their results. Most stages leave a JSON file in the run folder, so that
 * folder has to exist first. Cancellation is looked at between stages and ends the run with a
 * cancelled status instead of a report.
 */
#include "tools/deep_research/run.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/scope_step.h"

namespace orvo::tools::deep_research {

namespace {

// Built on first use inside the function, so it depends on no static initialization order and is
// thread-safe to reach from the workers.
const core::Logger& log() {
    static const core::Logger l("orvo_tools::deep_research");
    return l;
}

// Size of the one semaphore that all steps share through StepContext. It does not limit how many
// search threads exist, since go() starts one per angle.
constexpr std::size_t kWorkerPermits = 8;
constexpr std::size_t kVerifiersInFlight = 8;
// How many claims stay once the run is past kVerifyGuardSecs. With 3 votes per claim that leaves
// at most 15 votes to wait for.
constexpr std::size_t kGuardedClaims = 5;

std::string fetch_plan_json(const FetchPlan& plan) {
    core::JsonWriter w(core::JsonStyle::indented);
    // Writes four keys into whatever object is open, so the caller must begin the object first and
    // may add keys of its own before ending it, as the dropped entries do.
    auto common = [&w](const std::string& url, const std::string& title, const std::string& angle, Level relevance) {
        w.key("url");
        w.value(url);
        w.key("title");
        w.value(title);
        w.key("angle");
        w.value(angle);
        w.key("relevance");
        w.value(level_text(relevance));
    };
    w.begin_object();
    w.key("fetch");
    w.begin_array();
    for (const auto& s : plan.fetch) {
        w.begin_object();
        common(s.url, s.title, s.angle, s.relevance);
        w.end_object();
    }
    w.end_array();
    w.key("dropped");
    w.begin_array();
    for (const auto& d : plan.dropped) {
        w.begin_object();
        common(d.url, d.title, d.angle, d.relevance);
        w.key("reason");
        // The reason follows from dup_of alone: when set, the entry repeats another source and
        // names it under "dup_of"; when absent, the entry fell to the budget and that key is left
        // out. The same test splits the counters in go().
        w.value(d.dup_of ? "duplicate" : "budget");
        if (d.dup_of) {
            w.key("dup_of");
            w.value(*d.dup_of);
        }
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// Runs every vote with at most kVerifiersInFlight at once; answers by index.
std::vector<std::optional<Verdict>> run_votes(const StepContext& ctx, const std::vector<ExtractedClaim>& claims,
                                              const core::CancellationToken& cancel) {
    const std::size_t votes = ctx.preset.votes_per_claim;
    // Claims and votes are flattened into one index. With 3 votes per claim, slot 7 is claim 7 / 3
    // = 2, vote 7 % 3 = 1. The divisions in the worker never see zero votes, because total would
    // then be 0 and no index passes the loop test.
    const std::size_t total = claims.size() * votes;
    std::vector<std::optional<Verdict>> answers(total);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic increment hands each index to exactly one thread, so no two workers write the
        // same slot and answers needs no lock. Every worker draws one index past the end before it
        // stops, which is harmless.
        for (std::size_t i = next++; i < total; i = next++) {
            auto [index, verdict] = verify_claim_vote(ctx, claims[i / votes], i / votes, i % votes, cancel.child());
            (void)index;
            // A vote that gave no verdict leaves its slot empty rather than shifting later ones,
            // so the index still tells claim and vote.
            if (verdict) answers[i] = std::move(*verdict);
        }
    };
    std::vector<std::thread> pool;
    // Never more threads than votes: 2 votes start 2 threads, 40 start 8, and none start for an
    // empty claim list.
    for (std::size_t t = 0; t < std::min(kVerifiersInFlight, total); ++t) pool.emplace_back(worker);
    // The workers hold references to this function's locals, so all must have ended before answers
    // is returned.
    for (auto& t : pool) t.join();
    return answers;
}

// Holds the state of a single run. go() moves the plan out of the request, so an instance serves
// one call.
class Run {
public:
    explicit Run(DeepResearchRequest r) : req_(std::move(r)) {
        // Clamped at zero because a negative time cast to unsigned would become a huge number and
        // upset the elapsed-time check.
        if (!req_.clock_ms) req_.clock_ms = [] { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::now_unix_ms())); };
    }

    ResearchResult<ResearchReport> go() {
        const std::uint64_t start_ms = req_.clock_ms();
        // A failure here is returned as it is, with no status written, as there may be no folder
        // to write it to.
        auto dir = create_research_run(req_.data_dir, req_.run_id, req_.question);
        if (!dir) return std::unexpected(dir.error());
        // Set before any early exit, because cancelled() and write_report both work on this
        // folder.
        dir_ = *dir;
        (void)update_run_status(dir_, RunStatus::running);

        ResearchProgress initial{.question = req_.question, .depth = depth_name(req_.preset), .started_ms = start_ms};
        auto progress = std::make_shared<SharedProgress>(std::move(initial), req_.events);
        progress->update([](ResearchProgress&) {});

        if (req_.cancel.is_cancelled()) return cancelled();
        ScopeOut scope;
        // A plan given by the caller is used as it stands and produces no scope sub-agent events.
        if (req_.plan) {
            scope = std::move(*req_.plan);
        } else {
            emit_subagent_start(req_.events, "scope", "Scope: decomposing the question");
            scope = scope_question(req_.runner, req_.run_id, req_.question, {req_.preset.min_angles, req_.preset.max_angles},
                                   core::CancellationToken(), req_.watch);
            // Success is judged by the angles alone: a scope without any is reported as failed,
            // yet the run goes on and ends in no_claims.
            emit_subagent_complete(req_.events, "scope", "Scope: decomposing the question", !scope.angles.empty());
        }
        persist_phase(dir_, "scope.json", scope);
        log().debug("deep_research: scoped", {{"angles", scope.angles.size()}});

        emit_progress_text(req_.events, "Searching " + std::to_string(scope.angles.size()) + " angles\u2026");
        progress->update([&](ResearchProgress& p) {
            p.angles.clear();
            for (const auto& a : scope.angles) p.angles.push_back(a.label);
            p.phase = "searching";
        });

        StepContext ctx{.runner = req_.runner,
                        .run_id = req_.run_id,
                        .question = req_.question,
                        .sources_dir = dir_ / "sources",
                        .permits = std::make_shared<core::Semaphore>(kWorkerPermits),
                        .progress = progress,
                        .events = req_.events,
                        .preset = req_.preset,
                        .watch = req_.watch,
                        .resolve_host = req_.resolve_host};
        // The search threads share plan and search_log by reference. Both are declared before
        // workers, so if an exception unwinds this function, the futures are destroyed first and
        // wait for their threads while the two are still alive.
        FetchPlan plan;
        plan.budget = static_cast<std::int64_t>(req_.preset.fetch_budget);
        SearchLog search_log;
        std::vector<std::future<std::vector<ExtractedSource>>> workers;
        // The index is captured by value since the loop changes it while earlier threads run. Each
        // angle gets its own child of the request's token.
        for (std::size_t i = 0; i < scope.angles.size(); ++i)
            workers.push_back(std::async(std::launch::async, [&, i, child = req_.cancel.child()] {
                return search_angle(ctx, scope.angles[i], i, plan, search_log, child);
            }));
        std::vector<ExtractedSource> extracted;
        // Futures are collected in angle order, so the order of sources and claims does not depend
        // on which search finished first. After this loop no search thread touches plan or
        // search_log, and they can be read freely.
        for (auto& w : workers)
            for (auto& s : w.get()) extracted.push_back(std::move(s));

        if (req_.cancel.is_cancelled()) return cancelled();
        persist_phase(dir_, "search.json", search_log.entries);

        RunStats stats;
        stats.angles = scope.angles.size();
        // The conditional picks one of two counters and the increment applies to that one, so each
        // dropped entry is counted once.
        for (const auto& d : plan.dropped) ++(d.dup_of ? stats.url_dupes : stats.budget_dropped);
        log().debug("deep_research: fetch plan",
                    {{"fetch", plan.fetch.size()}, {"dupes", stats.url_dupes}, {"budget", stats.budget_dropped}});
        persist_phase_text(dir_, "fetch_plan.json", fetch_plan_json(plan));

        std::vector<SourceEntry> sources;
        std::vector<ExtractedClaim> claims;
        // The source's own fields are copied and only its claims are moved out. The count comes
        // from claim_count, which moving the claims does not change.
        for (auto& s : extracted) {
            sources.push_back({s.url, s.quality, s.angle, s.claim_count});
            for (auto& c : s.claims) claims.push_back(std::move(c));
        }
        // Counted now, because ranking takes the claim list over and may return fewer.
        stats.sources_fetched = sources.size();
        stats.claims_extracted = claims.size();
        persist_phase(dir_, "claims.json", claims);

        auto ranked = rank_claims(std::move(claims), req_.preset.max_claims);
        log().debug("deep_research: ranked", {{"sources", stats.sources_fetched},
                                              {"extracted", stats.claims_extracted},
                                              {"verifying", ranked.size()}});
        if (ranked.empty()) return no_claims(std::move(sources), stats);

        if (req_.cancel.is_cancelled()) return cancelled();
        const std::uint64_t now_ms = req_.clock_ms();
        // The min keeps the unsigned subtraction from wrapping when the clock has gone back: start
        // 5000 and now 4000 gives 0. Division drops the rest, so 2700999 ms counts as 2700 s and
        // does not trip the guard, while 2701000 ms does.
        const std::uint64_t elapsed_s = (now_ms - std::min(now_ms, start_ms)) / 1000;
        if (elapsed_s > kVerifyGuardSecs) {
            log().warn("deep_research: wall-clock guard \u2014 verifying top claims only", {{"elapsed_min", elapsed_s / 60}});
            // Keeps the front of the ranked list, so the order from rank_claims decides which
            // claims survive.
            if (ranked.size() > kGuardedClaims) ranked.resize(kGuardedClaims);
        }
        const auto votes_per_claim = req_.preset.votes_per_claim;
        emit_progress_text(req_.events, "Verifying " + std::to_string(ranked.size()) + " claims (\u00D7" +
                                            std::to_string(votes_per_claim) + " adversarial votes)\u2026");
        progress->update([](ResearchProgress& p) { p.phase = "verifying"; });

        auto answers = run_votes(ctx, ranked, req_.cancel);
        // Must come before the votes are judged: a cancelled vote may have left an empty slot,
        // which would otherwise count as a missing verdict.
        if (req_.cancel.is_cancelled()) return cancelled();
        std::vector<ClaimVotes> voted;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            ClaimVotes cv{.claim = std::move(ranked[i]), .votes = {}};
            // Undoes the flattening in run_votes, so votes_per_claim must be the same number used
            // there; both come from the request's preset.
            for (std::size_t v = 0; v < votes_per_claim; ++v) cv.votes.push_back(std::move(answers[i * votes_per_claim + v]));
            voted.push_back(std::move(cv));
        }
        nlohmann::json verdicts = nlohmann::json::array();
        // Recorded before the claims are sorted, since the loop below moves them out of voted.
        for (const auto& cv : voted) verdicts.push_back(verdict_object(cv, req_.preset.vote_threshold));
        persist_phase_text(dir_, "verdicts.json", core::write_json(core::JsonValue(verdicts), core::JsonStyle::indented));

        std::vector<ClaimVotes> confirmed;
        std::vector<ClaimVotes> killed;
        std::vector<VotedClaim> refuted;
        std::vector<VotedClaim> unverified;
        for (auto& cv : voted) {
            switch (classify_claim(cv, req_.preset.vote_threshold)) {
                case ClaimClass::confirmed: confirmed.push_back(std::move(cv)); break;
                case ClaimClass::killed:
                    // The summary has to be made before cv is moved on the next line. Killed
                    // claims are kept in both forms: the short one for the report, the full one
                    // for the synthesis request.
                    refuted.push_back(make_voted_claim(cv));
                    killed.push_back(std::move(cv));
                    break;
                case ClaimClass::unverified: unverified.push_back(make_voted_claim(cv)); break;
            }
        }
        stats.confirmed = confirmed.size();
        stats.killed = killed.size();
        stats.unverified = unverified.size();
        // Counts every claim put to the vote, including those left unverified: 4 confirmed, 2
        // killed and 1 unverified give 7.
        stats.claims_verified = stats.confirmed + stats.killed + stats.unverified;
        log().debug("deep_research: verified",
                    {{"confirmed", stats.confirmed}, {"killed", stats.killed}, {"unverified", stats.unverified}});
        // With nothing confirmed there is nothing to synthesize, so the report is built from the
        // refuted and unverified claims and no synthesis sub-agent starts.
        if (confirmed.empty()) {
            auto report = report_without_survivors(req_.question, std::move(refuted), std::move(unverified),
                                                   std::move(sources), stats);
            report.results_found = progress->read().results_found;
            write_report(dir_, report);
            return report;
        }

        if (req_.cancel.is_cancelled()) return cancelled();
        emit_progress_text(req_.events, "Synthesizing " + std::to_string(confirmed.size()) + " confirmed claims\u2026");
        progress->update([&](ResearchProgress& p) {
            p.phase = "writing";
            p.claims_verified = confirmed.size();
        });
        emit_subagent_start(req_.events, "synth", "Synthesize: writing the report");
        auto synthesis = synthesize_findings(req_.runner,
                                             build_synthesis_request(req_.question, req_.run_id, confirmed, killed),
                                             req_.cancel, req_.watch);
        // A synthesis cut short by cancellation ends the run as cancelled,
        // not as a salvaged report.
        if (req_.cancel.is_cancelled()) return cancelled();
        ResearchReport report{.question = req_.question,
                              .refuted = std::move(refuted),
                              .unverified = std::move(unverified),
                              .sources = std::move(sources)};
        if (synthesis) {
            emit_subagent_complete(req_.events, "synth", "Synthesize: writing the report", true);
            stats.after_synthesis = synthesis->findings.size();
            report.summary = std::move(synthesis->summary);
            report.findings = std::move(synthesis->findings);
        } else {
            log().warn("deep_research: synthesis failed, salvaging survivors",
                       {{"error", synthesis.error().message()}});
            emit_subagent_complete(req_.events, "synth", "Synthesize: writing the report", false);
            report.summary = "Synthesis step was skipped or failed \u2014 returning " + std::to_string(confirmed.size()) +
                             " verified claims unmerged.";
            // The confirmed list is filled only on this path. When synthesis succeeds it stays
            // absent and the merged findings stand in its place.
            report.confirmed.emplace();
            for (const auto& cv : confirmed) report.confirmed->push_back(make_voted_claim(cv));
        }
        // Copied last because after_synthesis is set only once synthesis has succeeded.
        report.stats = stats;
        report.results_found = progress->read().results_found;
        write_report(dir_, report);
        return report;
    }

private:
    // Every cancelled exit of go() passes through here. A failed status write is ignored, so the
    // caller still gets the cancellation. The bare unexpected converts to go()'s result type.
    std::unexpected<ResearchError> cancelled() {
        (void)update_run_status(dir_, RunStatus::cancelled);
        return std::unexpected(ResearchError::cancelled());
    }

    // Ends a run that has no claim to verify. Only the counters from searching and fetching are
    // carried over; the others keep their defaults.
    ResearchReport no_claims(std::vector<SourceEntry> sources, const RunStats& counted) {
        RunStats stats{.angles = counted.angles,
                       .sources_fetched = counted.sources_fetched,
                       .url_dupes = counted.url_dupes,
                       .budget_dropped = counted.budget_dropped};
        ResearchReport report{.question = req_.question,
                              .summary = "No claims extracted. " + std::to_string(stats.sources_fetched) +
                                         " sources fetched, all empty/failed. " + std::to_string(stats.url_dupes) +
                                         " URL dupes, " + std::to_string(stats.budget_dropped) + " budget-dropped.",
                              .sources = std::move(sources),
                              .stats = stats};
        write_report(dir_, report);
        return report;
    }

    DeepResearchRequest req_;
    std::filesystem::path dir_;
};

}  // namespace

// The Run lives until the end of this expression, and the result is returned by value, so nothing
// in it refers back to the request.
ResearchResult<ResearchReport> run_deep_research(DeepResearchRequest request) { return Run(std::move(request)).go(); }

}  // namespace orvo::tools::deep_research
