/*
 * Defines how run records look as JSON, what each run status implies, and how meta.json is read,
 * changed and written. The json_enum and json_record overloads are picked by their tag type and
 * tie each JSON key to a struct member, which the core JSON reader and writer work from.
 * update_run_status builds on the rest: it reads the record, changes it and writes the whole of it
 * back, so the file must already exist.
 */
#include "tools/deep_research/run_records.h"

#include <system_error>

#include "core/fs.h"
#include "core/time.h"

namespace orvo::tools::deep_research {

// The switch has no default, which lets a compiler warn when a new status is not handled. The last
// return serves values outside the enum.
std::string_view status_text(RunStatus s) {
    switch (s) {
        case RunStatus::planning: return "planning";
        case RunStatus::running: return "running";
        case RunStatus::synthesizing: return "synthesizing";
        case RunStatus::completed: return "completed";
        case RunStatus::cancelled: return "cancelled";
        case RunStatus::failed: return "failed";
    }
    return "failed";
}

// Synthesizing is the status that separates the two tests: it is unfinished but not active, so
// such a run takes no more findings yet is still marked failed on recovery.
bool status_is_active(RunStatus s) { return s == RunStatus::planning || s == RunStatus::running; }
bool status_is_unfinished(RunStatus s) { return status_is_active(s) || s == RunStatus::synthesizing; }
// Defined as the opposite of unfinished, so a newly added status counts as terminal until it is
// named in one of the two tests above.
bool status_is_terminal(RunStatus s) { return !status_is_unfinished(s); }

// These spellings are what meta.json holds and repeat those of status_text, so a change to one has
// to be made in both.
const core::JsonEnum<RunStatus>& json_enum(core::JsonTag<RunStatus>) {
    static const core::JsonEnum<RunStatus> e{
        {"planning", RunStatus::planning},   {"running", RunStatus::running},
        {"synthesizing", RunStatus::synthesizing}, {"completed", RunStatus::completed},
        {"cancelled", RunStatus::cancelled}, {"failed", RunStatus::failed}};
    return e;
}

// The keys are the stored format: renaming a required one makes existing meta.json files
// unreadable. completed_at is not required, because a run has no end time until it reaches a
// terminal status.
const core::JsonRecord<RunMeta>& json_record(core::JsonTag<RunMeta>) {
    using R = RunMeta;
    static const core::JsonRecord<R> r("RunMeta", {
                                                      core::json_required("run_id", &R::run_id),
                                                      core::json_required("query", &R::query),
                                                      core::json_required("status", &R::status),
                                                      core::json_required("created_at", &R::created_at),
                                                      core::json_field("completed_at", &R::completed_at).null_when_absent(),
                                                  });
    return r;
}

const core::JsonRecord<VotedClaim>& json_record(core::JsonTag<VotedClaim>) {
    using R = VotedClaim;
    static const core::JsonRecord<R> r("VotedClaim", {
                                                         core::json_required("claim", &R::claim),
                                                         core::json_required("vote", &R::vote),
                                                         core::json_required("source", &R::source),
                                                     });
    return r;
}

const core::JsonRecord<SourceEntry>& json_record(core::JsonTag<SourceEntry>) {
    using R = SourceEntry;
    static const core::JsonRecord<R> r("SourceEntry", {
                                                          core::json_required("url", &R::url),
                                                          core::json_required("quality", &R::quality),
                                                          core::json_required("angle", &R::angle),
                                                          core::json_required("claim_count", &R::claim_count),
                                                      });
    return r;
}

// No counter is marked as required here, unlike the fields of the claim and source records above.
const core::JsonRecord<RunStats>& json_record(core::JsonTag<RunStats>) {
    using R = RunStats;
    static const core::JsonRecord<R> r("RunStats", {
                                                       core::json_field("angles", &R::angles),
                                                       core::json_field("sources_fetched", &R::sources_fetched),
                                                       core::json_field("claims_extracted", &R::claims_extracted),
                                                       core::json_field("claims_verified", &R::claims_verified),
                                                       core::json_field("confirmed", &R::confirmed),
                                                       core::json_field("killed", &R::killed),
                                                       core::json_field("unverified", &R::unverified),
                                                       core::json_field("after_synthesis", &R::after_synthesis),
                                                       core::json_field("url_dupes", &R::url_dupes),
                                                       core::json_field("budget_dropped", &R::budget_dropped),
                                                   });
    return r;
}

// Keeps the parser's own message but turns it into an Unreadable error, which update_run_status
// then reports as a Storage error with its text kept.
ResearchResult<RunMeta> read_run_meta(std::string_view text) {
    auto meta = core::read_json<RunMeta>(text);
    if (!meta) return std::unexpected(ResearchError::unreadable(meta.error().text()));
    return std::move(*meta);
}

std::string write_run_meta(const RunMeta& meta) { return core::write_json(meta, core::JsonStyle::indented); }

// Writes with mode 0600, so the file is for its owner only. The error carries just the system's
// message; callers put the file name in front.
ResearchResult<void> write_run_file(const std::filesystem::path& path, std::string_view text) {
    if (auto w = core::write_file_atomic(path, text, 0600); !w)
        return std::unexpected(ResearchError::storage(w.error().message()));
    return {};
}

// Does not check whether the change of status makes sense; a finished run can be set back to
// running. Each of the three steps that can fail has its own message, and nothing is written when
// reading or parsing fails.
ResearchResult<void> update_run_status(const std::filesystem::path& run_dir, RunStatus status, std::int64_t now) {
    const auto path = run_dir / "meta.json";
    auto text = core::read_file(path);
    if (!text) return std::unexpected(ResearchError::storage("Failed to read meta.json: " + text.error().message()));
    auto meta = read_run_meta(*text);
    if (!meta) return std::unexpected(ResearchError::storage("Failed to parse meta.json: " + meta.error().message()));
    meta->status = status;
    // Going from planning to running leaves completed_at as it was; cancelling at time 1000 sets
    // it to 1000.
    if (status_is_terminal(status)) meta->completed_at = now;
    if (auto w = write_run_file(path, write_run_meta(*meta)); !w)
        return std::unexpected(ResearchError::storage("Failed to write meta.json: " + w.error().message()));
    return {};
}

ResearchResult<void> update_run_status(const std::filesystem::path& run_dir, RunStatus status) {
    return update_run_status(run_dir, status, core::now_unix());
}

}  // namespace orvo::tools::deep_research
