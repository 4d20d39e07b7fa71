#pragma once
// The run record kept as meta.json in a research run's folder, and the
// records a report carries about the run. Every reader and writer of
// meta.json goes through read_run_meta / write_run_meta.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"
#include "tools/deep_research/records.h"

namespace orvo::tools::deep_research {

// Ordered: selection and recovery go by it.
enum class RunStatus : std::uint8_t { planning, running, synthesizing, completed, cancelled, failed };

std::string_view status_text(RunStatus s);
// planning or running: a run that still takes findings.
bool status_is_active(RunStatus s);
// planning, running or synthesizing: a run a restart leaves behind.
bool status_is_unfinished(RunStatus s);
// completed, cancelled or failed.
bool status_is_terminal(RunStatus s);

struct RunMeta {
    std::string run_id;
    std::string query;
    RunStatus status = RunStatus::planning;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> completed_at;
};

struct VotedClaim {
    std::string claim;
    std::string vote;  // "upheld-refutes"
    std::string source;
};

struct SourceEntry {
    std::string url;
    SourceQuality quality = SourceQuality::unreliable;
    std::string angle;
    std::uint64_t claim_count = 0;
};

struct RunStats {
    std::uint64_t angles = 0;
    std::uint64_t sources_fetched = 0;
    std::uint64_t claims_extracted = 0;
    std::uint64_t claims_verified = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t killed = 0;
    std::uint64_t unverified = 0;
    std::uint64_t after_synthesis = 0;
    std::uint64_t url_dupes = 0;
    std::uint64_t budget_dropped = 0;
};

const core::JsonEnum<RunStatus>& json_enum(core::JsonTag<RunStatus>);
const core::JsonRecord<RunMeta>& json_record(core::JsonTag<RunMeta>);
const core::JsonRecord<VotedClaim>& json_record(core::JsonTag<VotedClaim>);
const core::JsonRecord<SourceEntry>& json_record(core::JsonTag<SourceEntry>);
const core::JsonRecord<RunStats>& json_record(core::JsonTag<RunStats>);

// The text of a meta.json file; the error is the reader's message (Unreadable).
ResearchResult<RunMeta> read_run_meta(std::string_view text);
// Indented, members in field order, completed_at null while absent.
std::string write_run_meta(const RunMeta& meta);

// Reads, parses, decodes and rewrites <dir>/meta.json (temporary file,
// fsync, rename; mode 0600). Moving into a terminal status stamps
// completed_at with `now` (Unix seconds).
// A failure is of kind Storage.
ResearchResult<void> update_run_status(const std::filesystem::path& run_dir, RunStatus status, std::int64_t now);
ResearchResult<void> update_run_status(const std::filesystem::path& run_dir, RunStatus status);

// Writes a file of the run folder: temporary file, fsync, rename, 0600;
// the error is the system's message (Storage).
ResearchResult<void> write_run_file(const std::filesystem::path& path, std::string_view text);

}  // namespace orvo::tools::deep_research
