/*
 * Creates run folders, looks through them, and stores what worker sub-agents hand in. A run's
 * state lives in its meta.json, which is read afresh on each call, so nothing here is cached
 * between calls. A folder whose meta.json cannot be read is passed over in scans.
 * write_worker_findings does not look at the run's status; a caller that cares asks
 * run_takes_findings first. recover_orphaned_runs cannot tell a live run from a leftover one, so
 * it belongs at a time when no run is in progress.
 */
#include "tools/deep_research/run_dir.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/fs.h"
#include "core/json_write.h"
#include "core/time.h"
#include "tools/deep_research/run_records.h"

namespace orvo::tools::deep_research {

namespace {

// A missing file and one that does not parse both give nullopt, so one damaged folder does not
// stop a scan.
std::optional<RunMeta> read_meta_in(const std::filesystem::path& dir) {
    auto text = core::read_file(dir / "meta.json");
    if (!text) return std::nullopt;
    auto meta = read_run_meta(*text);
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

// Walks the run folders in listing order; an error while listing ends it.
// Only real sub-folders are runs: a link (to a run or a folder elsewhere)
// is never read or rewritten through.
template <class F>
void for_each_entry(const std::filesystem::path& research_dir, F&& visit) {
    std::error_code ec;
    // The error_code form does not throw: a research folder that does not exist yet is simply a
    // walk with no entries.
    std::filesystem::directory_iterator it(research_dir, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Kept apart from the iterator's error, so an entry whose type cannot be read is skipped
        // and the walk goes on.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
        visit(*it);
    }
    (void)ec;
}

// The float as its shortest round-tripping decimal; null when not finite.
void write_f32(core::JsonWriter& w, float v) {
    if (!std::isfinite(v)) {
        w.null_value();
        return;
    }
    // Widening the float directly would expose its rounding: 0.7F becomes 0.699999988079071. Going
    // through the shortest text "0.7" and back gives the double that prints as 0.7. to_chars adds
    // no terminator, hence the string built up to r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    w.value(std::strtod(std::string(buf, r.ptr).c_str(), nullptr));
}

}  // namespace

std::filesystem::path research_root(const std::filesystem::path& data_dir) { return data_dir / "research"; }

ResearchResult<std::filesystem::path> create_research_run(const std::filesystem::path& data_dir,
                                                          const std::string& run_id, const std::string& question,
                                                          std::int64_t now) {
    const auto root = research_root(data_dir);
    const auto dir = root / run_id;
    std::error_code ec;
    // Has to be asked before the folders are created, as afterwards the answer would always be
    // yes. Only a root made by this call gets its mode set; an existing one keeps the mode it has.
    const bool root_existed = std::filesystem::is_directory(root, ec);
    // Makes the missing parents too, and a folder that already exists is no error, so a repeated
    // run_id gets as far as replacing meta.json.
    std::filesystem::create_directories(dir / "sources", ec);
    if (ec) return std::unexpected(ResearchError::storage("Failed to create research dir: " + ec.message()));
    // Research texts and findings are the user's own: the folder is private.
    if (!root_existed) ::chmod(root.c_str(), 0700);
    RunMeta meta{.run_id = run_id, .query = question, .status = RunStatus::planning, .created_at = now};
    if (auto w = write_run_file(dir / "meta.json", write_run_meta(meta)); !w)
        return std::unexpected(ResearchError::storage("Failed to write meta.json: " + w.error().message()));
    return dir;
}

ResearchResult<std::filesystem::path> create_research_run(const std::filesystem::path& data_dir,
                                                          const std::string& run_id, const std::string& question) {
    return create_research_run(data_dir, run_id, question, core::now_unix());
}

std::optional<std::filesystem::path> find_active_run(const std::filesystem::path& research_dir) {
    std::optional<std::filesystem::path> held;
    std::int64_t held_at = 0;
    for_each_entry(research_dir, [&](const std::filesystem::directory_entry& entry) {
        std::error_code ec;
        if (!std::filesystem::is_directory(entry.path(), ec)) return;
        auto meta = read_meta_in(entry.path());
        if (!meta || !status_is_active(meta->status)) return;
        // The test on held lets the first active run in whatever its time, even 0. The strict
        // comparison keeps the earlier listed one on a tie: times 100, 200, 200 give the second.
        if (!held || meta->created_at > held_at) {
            held = entry.path();
            held_at = meta->created_at;
        }
    });
    return held;
}

bool run_takes_findings(const std::filesystem::path& run_dir) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a run folder is refused, and so is a path
    // that does not exist.
    if (std::filesystem::symlink_status(run_dir, ec).type() != std::filesystem::file_type::directory) return false;
    auto meta = read_meta_in(run_dir);
    return meta && status_is_active(meta->status);
}

// The id becomes part of a file name, so a path separator must not get through. "a-1.b" passes;
// "", ".x" and "a/b" do not.
bool valid_subtask_id(std::string_view id) {
    if (id.empty() || id.size() > 128 || id.front() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string write_findings_json(const WorkerFindings& findings) {
    core::JsonWriter w(core::JsonStyle::indented);
    w.begin_object();
    w.key("subtask_id");
    w.value(findings.subtask_id);
    w.key("findings");
    w.begin_array();
    for (const auto& f : findings.findings) {
        w.begin_object();
        w.key("claim");
        w.value(f.claim);
        w.key("source_url");
        w.value(f.source_url);
        w.key("source_ref");
        w.value(f.source_ref);
        w.key("confidence");
        // A confidence that is not finite is written as null, as JSON has no number for it.
        write_f32(w, f.confidence);
        w.key("quote");
        w.value(f.quote);
        w.end_object();
    }
    w.end_array();
    w.key("gaps");
    w.begin_array();
    for (const auto& g : findings.gaps) w.value(g);
    w.end_array();
    w.end_object();
    return w.take();
}

ResearchResult<void> write_worker_findings(const std::filesystem::path& run_dir, const WorkerFindings& findings) {
    auto refused = [](std::string why) { return std::unexpected(ResearchError::invalid_input(std::move(why))); };
    if (!valid_subtask_id(findings.subtask_id)) return refused("subtask_id is required");
    // Stops at the first bad entry and counts from zero: an empty claim in the second finding is
    // reported as "finding[1].claim is empty".
    for (std::size_t i = 0; i < findings.findings.size(); ++i) {
        const auto& f = findings.findings[i];
        if (f.claim.empty()) return refused("finding[" + std::to_string(i) + "].claim is empty");
        if (f.source_url.empty()) return refused("finding[" + std::to_string(i) + "].source_url is empty");
    }
    // The name depends on the id alone, so a second submission under the same id goes to the same
    // file.
    const std::string name = "worker_" + findings.subtask_id + ".json";
    if (auto w = write_run_file(run_dir / name, write_findings_json(findings)); !w)
        return std::unexpected(ResearchError::storage("Failed to write " + name + ": " + w.error().message()));
    return {};
}

std::size_t recover_orphaned_runs(const std::filesystem::path& research_dir, std::int64_t now) {
    std::size_t count = 0;
    for_each_entry(research_dir, [&](const std::filesystem::directory_entry& entry) {
        auto meta = read_meta_in(entry.path());
        if (!meta || !status_is_unfinished(meta->status)) return;
        meta->status = RunStatus::failed;
        meta->completed_at = now;
        // A record that could not be rewritten is left out of the count and does not stop the
        // others.
        if (write_run_file(entry.path() / "meta.json", write_run_meta(*meta))) ++count;
    });
    return count;
}

}  // namespace orvo::tools::deep_research
