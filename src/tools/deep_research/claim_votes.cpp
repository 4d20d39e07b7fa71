/*
 * Narrows extracted claims to a ranked shortlist, settles each one from its verifier votes and
 * phrases the prompt that merges the survivors. The vote counts are recomputed from `votes` on
 * every call, so no stored tally can go stale. classify_claim and verdict_object apply the same
 * threshold to those counts. build_synthesis_request expects claims already split into confirmed
 * and killed, and its request is what synthesize_findings runs.
 */
#include "tools/deep_research/claim_votes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_value.h"

namespace orvo::tools::deep_research {

// A verifier without a verdict counts neither for nor against: one uphold, one refutation and one
// missing vote give valid 2, refutes 1 and upheld 1.
std::uint64_t ClaimVotes::valid() const {
    return static_cast<std::uint64_t>(std::count_if(votes.begin(), votes.end(), [](const auto& v) { return v.has_value(); }));
}

// Counts a subset of what valid() counts, which keeps the unsigned subtraction in upheld() from
// wrapping below zero.
std::uint64_t ClaimVotes::refutes() const {
    return static_cast<std::uint64_t>(
        std::count_if(votes.begin(), votes.end(), [](const auto& v) { return v && v->refuted; }));
}

std::vector<ExtractedClaim> rank_claims(std::vector<ExtractedClaim> claims, std::uint64_t max_claims) {
    // Smaller enum values sort first, so the numeric order of Importance and SourceQuality is the
    // ranking itself; reordering their enumerators would change which claims survive the cut. Full
    // ties keep their incoming order.
    std::stable_sort(claims.begin(), claims.end(), [](const ExtractedClaim& a, const ExtractedClaim& b) {
        if (a.importance != b.importance) return a.importance < b.importance;
        return a.source_quality < b.source_quality;
    });
    // The guard means the list is only ever shortened, never padded with default claims; a limit
    // of 0 empties it.
    if (claims.size() > max_claims) claims.resize(static_cast<std::size_t>(max_claims));
    // Numbering comes after the sort and the cut, so ids run from 0 without gaps and replace
    // whatever ids the claims came with.
    for (std::size_t i = 0; i < claims.size(); ++i) claims[i].id = i;
    return claims;
}

// Refutations are tested first because they also count as valid votes. With threshold 2, two
// refutations and one uphold give valid 3 but the claim is killed; two upholds and one refutation
// confirm it; one uphold and two missing votes leave it unverified. A threshold of 0 kills every
// claim, since 0 >= 0.
ClaimClass classify_claim(const ClaimVotes& claim, std::uint64_t threshold) {
    if (claim.refutes() >= threshold) return ClaimClass::killed;
    if (claim.valid() >= threshold) return ClaimClass::confirmed;
    return ClaimClass::unverified;
}

// `survives` is true exactly when classify_claim answers confirmed, so the two must change
// together. An unverified claim shows both `refuted` and `survives` as false.
nlohmann::json verdict_object(const ClaimVotes& claim, std::uint64_t threshold) {
    nlohmann::json votes = nlohmann::json::array();
    for (const auto& v : claim.votes) {
        if (!v) {
            // The null holds the missing verdict's place, so an index in this array still matches
            // the one in `votes`.
            votes.push_back(nullptr);
            continue;
        }
        nlohmann::json vote = {{"confidence", level_text(v->confidence)}, {"evidence", v->evidence}, {"refuted", v->refuted}};
        // The key is left out, not set to null, when the verdict has no counter source.
        if (v->counter_source) vote["counterSource"] = *v->counter_source;
        votes.push_back(std::move(vote));
    }
    const auto valid = claim.valid();
    const auto refutes = claim.refutes();
    return {
        {"claim", claim.claim.text},
        {"refuted", refutes >= threshold},
        {"refutes", refutes},
        {"source", claim.claim.source_url},
        {"survives", valid >= threshold && refutes < threshold},
        {"valid", valid},
        {"votes", std::move(votes)},
    };
}

const core::JsonRecord<ExtractedClaim>& json_record(core::JsonTag<ExtractedClaim>) {
    using R = ExtractedClaim;
    // Built once and shared by later calls. The strings are the stored keys, so renaming one
    // changes the form of the file, while renaming a C++ member does not.
    static const core::JsonRecord<R> r("ExtractedClaim", {
                                                             core::json_required("id", &R::id),
                                                             core::json_required("text", &R::text),
                                                             core::json_required("quote", &R::quote),
                                                             core::json_required("importance", &R::importance),
                                                             core::json_required("source_url", &R::source_url),
                                                             core::json_required("source_quality", &R::source_quality),
                                                             core::json_required("source_ref", &R::source_ref),
                                                         });
    return r;
}

StructuredAgentRequest build_synthesis_request(const std::string& question, const std::string& run_id,
                                               const std::vector<ClaimVotes>& confirmed,
                                               const std::vector<ClaimVotes>& killed) {
    std::string block;
    for (std::size_t i = 0; i < confirmed.size(); ++i) {
        const auto& c = confirmed[i];
        if (i > 0) block += "\n\n";
        // The bracketed number is the position in `confirmed`, not the claim's id. The vote reads
        // upheld-refuted and leaves missing verdicts out: two upholds and one missing vote print
        // "2-0".
        block += "### [" + std::to_string(i) + "] " + c.claim.text + "\nVote: " + std::to_string(c.upheld()) + "-" +
                 std::to_string(c.refutes()) + " \u00B7 Source: " + c.claim.source_url + " (" +
                 std::string(quality_display(c.claim.source_quality)) + ")\nQuote: \"" + c.claim.quote + "\"";
    }
    std::string refuted;
    // Without killed claims the whole section disappears, heading included.
    if (!killed.empty()) {
        std::string lines;
        for (std::size_t i = 0; i < killed.size(); ++i) {
            const auto& k = killed[i];
            if (i > 0) lines += "\n";
            lines += "- \"" + k.claim.text + "\" (" + k.claim.source_url + ", vote " + std::to_string(k.upheld()) + "-" +
                     std::to_string(k.refutes()) + ")";
        }
        refuted = "\n\n## Refuted claims (for transparency)\n" + lines;
    }
    std::string prompt = "## Synthesis: research report\n\n**Question:** " + question + "\n\n" +
                         std::to_string(confirmed.size()) +
                         " claims survived adversarial verification. Merge semantic duplicates and synthesize.\n\n"
                         "## Confirmed claims\n" +
                         block + refuted +
                         "\n\n## Instructions\n"
                         "1. Merge claims that say the same thing; combine their sources.\n"
                         "2. Group related claims into coherent findings, each directly addressing the question.\n"
                         "3. Assign confidence per finding: high (multiple primary sources, unanimous), medium "
                         "(secondary/split), low (single source or blog).\n"
                         "4. Write a 3-5 sentence executive `summary` answering the question.\n"
                         "5. Note `caveats`: what's uncertain, weak sources, time-sensitivity.\n"
                         "6. List 2-4 `openQuestions` that emerged.\n\n"
                         "Structured output only.";
    // The session key depends on the run id alone, so two synthesis requests for the same run
    // share it.
    return StructuredAgentRequest{
        .system = "You synthesize verified claims into a cited research report, merging duplicates. Structured output "
                  "only.",
        .prompt = std::move(prompt),
        .tools = {},
        .session_key = "subagent:" + run_id + ":sa-synth",
        .max_iterations = std::nullopt,
        .schema = core::JsonValue(report_out_schema()),
    };
}

ResearchResult<ReportOut> synthesize_findings(const std::shared_ptr<StructuredRunner>& runner,
                                              StructuredAgentRequest request, const core::CancellationToken& cancel,
                                              StallWatch watch) {
    // The answer is read as ReportOut, so that type has to stay in step with the
    // report_out_schema() the request carries.
    return run_research_subagent_as<ReportOut>(runner, std::move(request), cancel, watch);
}

}  // namespace orvo::tools::deep_research
