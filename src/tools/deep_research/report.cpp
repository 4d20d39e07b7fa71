/*
 * Builds the final report of a run and stores it. A ResearchReport goes to report.json through its
 * record table and to report.md through the Markdown renderer, and after both the run's status is
 * set to completed. When no claim survived, report_without_survivors supplies a report whose
 * summary tells refuted claims from claims that could not be checked. The vote texts shown in the
 * report are made from the panel's counts by make_voted_claim.
 */
#include "tools/deep_research/report.h"

#include "core/log.h"

namespace orvo::tools::deep_research {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::deep_research");
    return l;
}

std::string_view level_display(Level v) {
    switch (v) {
        case Level::high: return "High";
        case Level::medium: return "Medium";
        case Level::low: return "Low";
    }
    return "Low";
}

// The separator goes in front of each part but the first, so one part stays bare and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

void voted_lines(std::string& out, const std::vector<VotedClaim>& claims) {
    for (const auto& c : claims) out += "- " + c.claim + " (" + c.source + ", vote " + c.vote + ")\n";
}

}  // namespace

// results_found has no entry here, so a report read back from report.json has 0 there whatever the
// run saw.
const core::JsonRecord<ResearchReport>& json_record(core::JsonTag<ResearchReport>) {
    using R = ResearchReport;
    static const core::JsonRecord<R> r("ResearchReport", {
                                                             core::json_required("question", &R::question),
                                                             core::json_required("summary", &R::summary),
                                                             core::json_required("findings", &R::findings),
                                                             core::json_required("refuted", &R::refuted),
                                                             core::json_required("unverified", &R::unverified),
                                                             core::json_field("confirmed", &R::confirmed),
                                                             core::json_required("sources", &R::sources),
                                                             core::json_required("stats", &R::stats),
                                                         });
    return r;
}

// Nothing is returned, so a caller cannot tell whether the file was written, and a full disk costs
// the file but not the run.
void persist_phase_text(const std::filesystem::path& dir, std::string_view name, std::string_view text) {
    if (auto w = write_run_file(dir / name, text); !w)
        log().warn("deep_research: failed to persist phase output",
                   {{"file", std::string(name)}, {"error", w.error().message()}});
}

// Sections come in a fixed order, and one without content is left out together with its heading.
// The title, the summary and the closing line of counts are always there, so even a report without
// claims renders as a full document.
std::string render_report_markdown(const ResearchReport& r) {
    std::string out = "# Research: " + r.question + "\n\n" + r.summary + "\n";
    if (!r.findings.empty()) {
        out += "\n## Findings\n";
        for (const auto& f : r.findings)
            out += "\n### " + f.claim + " _(confidence: " + std::string(level_display(f.confidence)) + ")_\n" +
                   f.evidence + "\nSources: " + join(f.sources, ", ") + "\n";
    }
    // Tests whether the list is present, not whether it has entries: an empty but present list
    // still gets its heading, unlike the refuted and unverified lists below.
    if (r.confirmed) {
        out += "\n## Verified claims (unmerged)\n";
        for (const auto& c : *r.confirmed)
            out += "- " + c.claim + " (" + c.source + ", vote " + c.vote + ") \u2014 " + c.source + "\n";
    }
    if (!r.refuted.empty()) {
        out += "\n## Refuted (for transparency)\n";
        voted_lines(out, r.refuted);
    }
    if (!r.unverified.empty()) {
        out += "\n## Unverified (verifier panel errored \u2014 not adjudicated)\n";
        voted_lines(out, r.unverified);
    }
    // These numbers are taken from stats as they stand and are not counted from the lists above,
    // so whoever fills the report has to keep the two in step.
    const auto& s = r.stats;
    out += "\n---\n_" + std::to_string(s.angles) + " angles \u00B7 " + std::to_string(s.sources_fetched) +
           " sources \u00B7 " + std::to_string(s.claims_extracted) + " claims \u2192 " +
           std::to_string(s.claims_verified) + " verified, " + std::to_string(s.confirmed) + " confirmed, " +
           std::to_string(s.killed) + " killed, " + std::to_string(s.unverified) + " unverified \u00B7 " +
           std::to_string(s.after_synthesis) + " findings_\n";
    return out;
}

// The status changes last, so by the time the run reads as completed both report files have had
// their turn.
void write_report(const std::filesystem::path& dir, const ResearchReport& report) {
    persist_phase(dir, "report.json", report);
    (void)write_run_file(dir / "report.md", render_report_markdown(report));
    (void)update_run_status(dir, RunStatus::completed);
}

// Picks the summary from the two list sizes. With 3 refuted and 2 unverified it names both counts;
// with 3 and 0 it says all 3 were refuted; with 0 and 2 it blames the failed verifier panels, so
// that an outage is not taken for a result; with 0 and 0 a general sentence remains.
ResearchReport report_without_survivors(const std::string& question, std::vector<VotedClaim> refuted,
                                        std::vector<VotedClaim> unverified, std::vector<SourceEntry> sources,
                                        const RunStats& stats) {
    const auto r = refuted.size();
    const auto u = unverified.size();
    std::string summary;
    if (r > 0 && u > 0)
        summary = std::to_string(r) + " claims refuted by adversarial verification; " + std::to_string(u) +
                  " could not be verified (verifier agents failed). No claims survived. Research inconclusive.";
    else if (r > 0)
        summary = "All " + std::to_string(r) +
                  " claims refuted by adversarial verification. Research inconclusive \u2014 sources may be "
                  "low-quality or claims overstated.";
    else if (u > 0)
        summary = "Could not verify any claims \u2014 all " + std::to_string(u) +
                  " verifier panels failed (likely rate-limiting or API errors). This is an infrastructure failure, "
                  "not a research finding; retry or verify the extracted claims manually.";
    else
        summary = "No claims survived verification. Research inconclusive.";
    // The lists are moved in only after their sizes went into the summary. confirmed stays unset
    // and findings empty, so the renderer skips both sections; results_found is not set and starts
    // at 0.
    return ResearchReport{.question = question,
                          .summary = std::move(summary),
                          .findings = {},
                          .refuted = std::move(refuted),
                          .unverified = std::move(unverified),
                          .confirmed = std::nullopt,
                          .sources = std::move(sources),
                          .stats = stats};
}

// The vote puts the upholding side first: 2 upheld and 1 refuting give "2-1".
VotedClaim make_voted_claim(const ClaimVotes& claim) {
    return VotedClaim{.claim = claim.claim.text,
                      .vote = std::to_string(claim.upheld()) + "-" + std::to_string(claim.refutes()),
                      .source = claim.claim.source_url};
}

}  // namespace orvo::tools::deep_research
