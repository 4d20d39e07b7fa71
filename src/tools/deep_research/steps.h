#pragma once
// The steps of a research run below the run itself: one web search per
// angle with the shared fetch plan, one extraction per fetched source, and
// one adversarial verifier vote per claim and voter.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancellation.h"
#include "core/json_record.h"
#include "core/semaphore.h"
#include "tools/structured_runner.h"
#include "tools/deep_research/claim_votes.h"
#include "tools/deep_research/progress.h"
#include "tools/deep_research/records.h"
#include "tools/deep_research/research_subagent.h"

namespace orvo::tools::deep_research {

struct DepthPreset {
    std::uint64_t min_angles = 3;
    std::uint64_t max_angles = 6;
    std::uint64_t max_results_per_angle = 6;
    std::uint64_t fetch_budget = 15;
    std::uint64_t max_claims = 25;
    std::uint64_t max_claims_per_source = 5;
    std::uint64_t votes_per_claim = 3;
    std::uint64_t vote_threshold = 2;
};

// "quick", "deep", anything else standard.
DepthPreset preset_for_depth(std::string_view depth);
// "deep" for a budget of 25, "quick" for 5, "standard" otherwise.
std::string depth_name(const DepthPreset& preset);

struct PlannedSource {
    std::string url;
    std::string title;
    std::string angle;
    Level relevance = Level::high;
};

struct DroppedSource {
    std::string url;
    std::string title;
    std::string angle;
    Level relevance = Level::high;
    std::optional<std::string> dup_of;  // the label of the angle that took the URL first
};

// Which sources a run fetches. Every selected source is appended to
// `fetch`; a URL seen before is a duplicate of the angle that took it.
struct FetchPlan {
    std::mutex mu;
    std::vector<PlannedSource> fetch;
    std::vector<DroppedSource> dropped;
    std::map<std::string, std::string> seen;  // URL key -> angle label
    std::int64_t budget = 0;                  // may go below zero (high relevance is fetched past it)
};

struct SearchLogEntry {
    std::string angle;
    std::vector<SearchResult> results;
};

struct SearchLog {
    std::mutex mu;
    std::vector<SearchLogEntry> entries;
};

struct ExtractedSource {
    std::string url;
    std::string angle;
    std::uint64_t claim_count = 0;
    SourceQuality quality = SourceQuality::unreliable;
    std::vector<ExtractedClaim> claims;
};

// The addresses a host resolves to (as text), or the resolver's error.
using HostResolver =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host, const std::string& port)>;

// What every step of one run shares.
struct StepContext {
    std::shared_ptr<StructuredRunner> runner;
    std::string run_id;  // sessions are "subagent:<run_id>:sa-<task>"
    std::string question;
    std::filesystem::path sources_dir;
    std::shared_ptr<core::Semaphore> permits;
    std::shared_ptr<SharedProgress> progress;
    ResearchEventsHandle events;
    DepthPreset preset;
    StallWatch watch;
    HostResolver resolve_host;  // empty: the system resolver
};

// The browser is pointed only at pages whose host resolves to public
// addresses only; the error says why a page is refused (InvalidInput for an
// address that does not read, Refused otherwise).
ResearchResult<void> screen_browser_target(const std::string& url, const HostResolver& resolve);

std::string session_key_for(const std::string& run_id, const std::string& task_id);

// The most page text an extractor is shown.
inline constexpr std::size_t kMaxSourceTextBytes = 6000;

const core::JsonRecord<SearchLogEntry>& json_record(core::JsonTag<SearchLogEntry>);
const core::JsonRecord<PlannedSource>& json_record(core::JsonTag<PlannedSource>);

std::vector<ExtractedSource> search_angle(const StepContext& ctx, const Angle& angle, std::size_t index,
                                          FetchPlan& plan, SearchLog& log, const core::CancellationToken& cancel);
ExtractedSource extract_source(const StepContext& ctx, const PlannedSource& source,
                               const core::CancellationToken& cancel);
std::string verifier_prompt(const std::string& question, const ExtractedClaim& claim, std::size_t voter_index,
                            std::uint64_t voters, std::uint64_t threshold);
std::pair<std::size_t, ResearchResult<Verdict>> verify_claim_vote(const StepContext& ctx, const ExtractedClaim& claim,
                                                                  std::size_t claim_index, std::size_t voter_index,
                                                                  const core::CancellationToken& cancel);

}  // namespace orvo::tools::deep_research
