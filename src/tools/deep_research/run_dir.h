#pragma once
// The research folder of the data directory: one folder per run with its
// meta.json, a sources/ folder, phase files and the findings that worker
// sub-agents submit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/deep_research/research_error.h"

namespace orvo::tools::deep_research {

struct WorkerFinding {
    std::string claim;
    std::string source_url;
    std::string source_ref;
    float confidence = 0.5F;
    std::string quote;
};

struct WorkerFindings {
    std::string subtask_id;
    std::vector<WorkerFinding> findings;
    std::vector<std::string> gaps;
};

// <data_dir>/research
std::filesystem::path research_root(const std::filesystem::path& data_dir);

// Creates <data_dir>/research/<run_id>/sources (the research folder 0700)
// and a fresh "planning" meta.json; other files of an existing folder stay.
ResearchResult<std::filesystem::path> create_research_run(const std::filesystem::path& data_dir,
                                                          const std::string& run_id, const std::string& question,
                                                          std::int64_t now);
ResearchResult<std::filesystem::path> create_research_run(const std::filesystem::path& data_dir,
                                                          const std::string& run_id, const std::string& question);

// The newest (by created_at) run still planning or running, if any.
std::optional<std::filesystem::path> find_active_run(const std::filesystem::path& research_dir);

// The run in `run_dir` is still planning or running.
bool run_takes_findings(const std::filesystem::path& run_dir);

// [A-Za-z0-9._-]{1,128}, not starting with "." (it names a file).
bool valid_subtask_id(std::string_view id);
// The JSON text of worker_<id>.json.
std::string write_findings_json(const WorkerFindings& findings);
// Checks the submission and writes worker_<subtask_id>.json; nothing is
// written when a check fails (InvalidInput).
ResearchResult<void> write_worker_findings(const std::filesystem::path& run_dir, const WorkerFindings& findings);

// Marks every planning, running or synthesizing run failed; the number of
// records rewritten.
std::size_t recover_orphaned_runs(const std::filesystem::path& research_dir, std::int64_t now);

}  // namespace orvo::tools::deep_research
