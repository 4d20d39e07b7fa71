#pragma once
// Ranking of extracted claims, the vote rule over adversarial verdicts and
// the synthesis request that merges the confirmed claims into findings.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_record.h"
#include "tools/structured_runner.h"
#include "tools/deep_research/research_subagent.h"
#include "tools/deep_research/records.h"

namespace orvo::tools::deep_research {

struct ExtractedClaim {
    std::string text;
    std::string quote;
    std::string source_url;
    std::string source_ref;
    std::uint64_t id = 0;
    Importance importance = Importance::tangential;
    SourceQuality source_quality = SourceQuality::unreliable;
};

struct ClaimVotes {
    ExtractedClaim claim;
    std::vector<std::optional<Verdict>> votes;  // one per verifier run; none: it gave no verdict

    std::uint64_t valid() const;
    std::uint64_t refutes() const;
    std::uint64_t upheld() const { return valid() - refutes(); }
};

enum class ClaimClass : std::uint8_t { confirmed, killed, unverified };

// Stable by importance then source quality, cut to `max_claims`, ids set to
// the rank.
std::vector<ExtractedClaim> rank_claims(std::vector<ExtractedClaim> claims, std::uint64_t max_claims);
ClaimClass classify_claim(const ClaimVotes& claim, std::uint64_t threshold);
nlohmann::json verdict_object(const ClaimVotes& claim, std::uint64_t threshold);
// The claims.json form: id, text, quote, importance, source_url,
// source_quality, source_ref.
const core::JsonRecord<ExtractedClaim>& json_record(core::JsonTag<ExtractedClaim>);

StructuredAgentRequest build_synthesis_request(const std::string& question, const std::string& run_id,
                                               const std::vector<ClaimVotes>& confirmed,
                                               const std::vector<ClaimVotes>& killed);
ResearchResult<ReportOut> synthesize_findings(const std::shared_ptr<StructuredRunner>& runner,
                                              StructuredAgentRequest request, const core::CancellationToken& cancel,
                                              StallWatch watch = {});

}  // namespace orvo::tools::deep_research
