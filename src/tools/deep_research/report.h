#pragma once
// The final report of a research run, its Markdown form, and the phase
// files a run leaves in its folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "tools/deep_research/claim_votes.h"
#include "tools/deep_research/records.h"
#include "tools/deep_research/run_records.h"

namespace orvo::tools::deep_research {

struct ResearchReport {
    std::string question;
    std::string summary;
    std::vector<ReportFinding> findings;
    std::vector<VotedClaim> refuted;
    std::vector<VotedClaim> unverified;
    std::optional<std::vector<VotedClaim>> confirmed;  // only a salvaged report has it
    std::vector<SourceEntry> sources;
    RunStats stats;
    std::uint64_t results_found = 0;  // search results the run saw; not part of the stored report
};

const core::JsonRecord<ResearchReport>& json_record(core::JsonTag<ResearchReport>);

// Writes `text` as <dir>/<name>; a failure is logged, never returned.
void persist_phase_text(const std::filesystem::path& dir, std::string_view name, std::string_view text);
template <class T>
void persist_phase(const std::filesystem::path& dir, std::string_view name, const T& value) {
    persist_phase_text(dir, name, core::write_json(value, core::JsonStyle::indented));
}

std::string render_report_markdown(const ResearchReport& report);
// report.json, report.md, then the run is "completed".
void write_report(const std::filesystem::path& dir, const ResearchReport& report);
ResearchReport report_without_survivors(const std::string& question, std::vector<VotedClaim> refuted,
                                        std::vector<VotedClaim> unverified, std::vector<SourceEntry> sources,
                                        const RunStats& stats);
VotedClaim make_voted_claim(const ClaimVotes& claim);

}  // namespace orvo::tools::deep_research
