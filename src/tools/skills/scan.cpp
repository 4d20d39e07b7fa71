#include "tools/skills/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "core/fs.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::loader");
    return l;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The entry names of a folder in byte order; none when it cannot be listed.
std::optional<std::vector<std::string>> sorted_names(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<fs::path> find_named(const fs::path& folder, std::string_view wanted) {
    auto names = sorted_names(folder);
    if (!names) return std::nullopt;
    std::optional<fs::path> other;
    for (const auto& n : *names) {
        if (n == wanted) return folder / n;
        if (!other && equals_ascii_nocase(n, wanted)) other = folder / n;
    }
    return other;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

using DirId = std::pair<dev_t, ino_t>;

// One folder met by a walk below a root: its identity, how deep it lies and
// whether it holds a SKILL.md (the walk goes no further below one).
struct WalkStep {
    fs::path dir;
    DirId id;
    std::size_t depth = 0;
    bool marker = false;
};

// The walk below `dir`, depth first in name order, not going below a folder
// that holds a SKILL.md and entering each folder once (links followed);
// every folder it enters is recorded.
void walk_recorded(const fs::path& dir, std::size_t depth, std::set<DirId>& seen, std::vector<WalkStep>& out) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const DirId id{st.st_dev, st.st_ino};
    if (!seen.insert(id).second) return;
    auto names = sorted_names(dir);
    out.push_back({dir, id, depth, false});
    if (!names) return;
    for (const auto& n : *names) {
        if (equals_ascii_nocase(n, "SKILL.md")) {
            out.back().marker = true;
            return;
        }
    }
    for (const auto& n : *names) {
        fs::path child = dir / n;
        if (is_dir(child)) walk_recorded(child, depth + 1, seen, out);
    }
}

// A root's own step of that walk: the root itself when it is a skill
// folder (or nothing when it cannot be read), else its child folders to walk.
struct RootStep {
    std::optional<DirId> id;
    std::vector<fs::path> markers;
    std::vector<fs::path> children;
};

RootStep root_step(const fs::path& root) {
    RootStep out;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    out.id = DirId{st.st_dev, st.st_ino};
    auto names = sorted_names(root);
    if (!names) return out;
    for (const auto& n : *names) {
        if (equals_ascii_nocase(n, "SKILL.md")) {
            out.markers.push_back(root);
            return out;
        }
    }
    for (const auto& n : *names) {
        fs::path child = root / n;
        if (is_dir(child)) out.children.push_back(std::move(child));
    }
    return out;
}

// Replays the subtrees' walks (each made with only the root as seen) in
// name order as one walk would go: a folder already met, through a link,
// is left out with everything recorded below it.
void replay_walks(const DirId& root, std::vector<std::vector<WalkStep>*> walks, std::vector<fs::path>& out) {
    std::set<DirId> seen{root};
    for (auto* steps : walks) {
        std::optional<std::size_t> skip_below;
        for (auto& step : *steps) {
            if (skip_below && step.depth > *skip_below) continue;
            skip_below.reset();
            if (!seen.insert(step.id).second) {
                skip_below = step.depth;
                continue;
            }
            if (step.marker) out.push_back(std::move(step.dir));
        }
    }
}

enum class ReadKind { installed, rooted };

// Log lines of a scan step, written later in folder order so that the
// parallel pass logs exactly what (and in the order) a serial one would.
struct LogNote {
    core::LogLevel level;
    std::string_view msg;
    std::string_view k1;
    std::string v1;
    std::string_view k2;
    std::string v2;
};
using LogNotes = std::vector<LogNote>;

void emit(const LogNotes& notes) {
    for (const auto& n : notes) log().write(n.level, n.msg, {{n.k1, n.v1}, {n.k2, n.v2}});
}

struct ReadResult {
    std::optional<Skill> skill;
    std::uint64_t hash = 0;
    LogNotes notes;
};

// Reads one skill folder; no skill when it contributes nothing.
ReadResult read_one(const fs::path& folder, ReadKind kind, SkillSource source) {
    ReadResult out;
    bool enabled = true;
    auto file = find_skill_file(folder);
    if (!file && kind == ReadKind::rooted) {
        file = find_named(folder, "SKILL.md.disabled");
        enabled = false;
    }
    if (!file) return out;
    auto bytes = core::read_file(*file);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory)
            out.notes.push_back({core::LogLevel::Warn, "failed to read SKILL.md", "path", file->string(), "error",
                                 bytes.error().message()});
        return out;
    }
    if (!core::is_valid_utf8(*bytes)) {
        out.notes.push_back({core::LogLevel::Warn, "failed to read SKILL.md", "path", file->string(), "error",
                             "stream did not contain valid UTF-8"});
        return out;
    }
    auto skill = parse_skill_front_matter(*bytes);
    if (!skill) {
        out.notes.push_back({core::LogLevel::Warn, "failed to parse SKILL.md", "path",
                             (kind == ReadKind::installed ? folder : *file).string(), "error", skill.error()});
        return out;
    }
    skill->enabled = enabled;
    skill->source = kind == ReadKind::installed ? SkillSource::installed : source;
    skill->source_path = *file;
    skill->base_dir = folder;
    if (!skill_fits_platform(skill->platform)) {
        if (log().enabled(core::LogLevel::Debug)) {
            std::string list;
            for (const auto& p : skill->platform) list += (list.empty() ? "" : ",") + p;
            out.notes.push_back({core::LogLevel::Debug,
                                 kind == ReadKind::installed ? "skipping installed skill: platform mismatch"
                                                             : "skipping skill: platform mismatch",
                                 "name", skill->name, "platform", std::move(list)});
        }
        return out;
    }
    out.hash = core::xxh3_64(*bytes);
    out.skill = std::move(*skill);
    return out;
}

// Runs job(i) for i in [0, count) on up to `workers` threads (the caller's
// among them), each taking the next index as it finishes one.
template <class Job>
void run_indexed(std::size_t count, std::size_t workers, const Job& job) {
    workers = std::min(workers, count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) job(i);
    };
    std::vector<core::JoinHandle<void>> jobs;
    for (std::size_t w = 1; w < workers; ++w) jobs.push_back(core::spawn(drain, "skills scan"));
    drain();
    for (auto& j : jobs) j.join();
}

// Reads the folders on the worker pool; one result per folder, in order.
std::vector<ReadResult> read_parallel_each(const std::vector<fs::path>& folders, const std::vector<ReadKind>& kinds,
                                           const std::vector<SkillSource>& sources) {
    std::vector<ReadResult> results(folders.size());
    const std::size_t workers = std::min(skill_scan_workers(), std::max<std::size_t>(1, folders.size() / 16));
    run_indexed(folders.size(), workers,
                [&](std::size_t i) { results[i] = read_one(folders[i], kinds[i], sources[i]); });
    return results;
}

std::vector<Skill> read_parallel(const std::vector<fs::path>& folders, ReadKind kind, SkillSource source) {
    auto results = read_parallel_each(folders, std::vector<ReadKind>(folders.size(), kind),
                                      std::vector<SkillSource>(folders.size(), source));
    std::vector<Skill> out;
    out.reserve(folders.size());
    for (auto& r : results) {
        emit(r.notes);
        if (r.skill) out.push_back(std::move(*r.skill));
    }
    return out;
}

// The skill folders one level below a user or learned root, in name order.
std::optional<std::vector<fs::path>> rooted_folders(const fs::path& folder, LogNotes& notes) {
    std::error_code ec;
    fs::directory_iterator probe(folder, ec);
    if (ec) {
        notes.push_back(
            {core::LogLevel::Warn, "failed to read skills directory", "error", ec.message(), "dir", folder.string()});
        return std::nullopt;
    }
    std::vector<fs::path> folders;
    for (const auto& n : sorted_names(folder).value_or(std::vector<std::string>{})) {
        if (is_dir(folder / n)) folders.push_back(folder / n);
    }
    return folders;
}

}  // namespace

std::optional<fs::path> find_skill_file(const fs::path& folder) { return find_named(folder, "SKILL.md"); }

std::optional<fs::path> skill_file_in(const fs::path& folder, std::string_view name) {
    fs::path p = folder / std::string(name);
    if (!is_dir(p)) return std::nullopt;
    return find_skill_file(p);
}

std::vector<fs::path> find_marker_dirs(const fs::path& root) {
    std::set<DirId> seen;
    std::vector<WalkStep> steps;
    walk_recorded(root, 0, seen, steps);
    std::vector<fs::path> out;
    for (auto& step : steps) {
        if (step.marker) out.push_back(std::move(step.dir));
    }
    return out;
}

std::vector<Skill> load_skills_dir(const fs::path& root) {
    return read_parallel(find_marker_dirs(root), ReadKind::installed, SkillSource::installed);
}

std::vector<std::vector<ScannedSkill>> scan_skill_roots(const std::vector<SkillScanRoot>& roots) {
    // Each root's own folder is looked at first; then the one-level roots'
    // listings and the subtrees below the other roots are walked in parallel
    // and joined as one walk per root would have found them. Then every
    // folder of every root is read in one parallel pass.
    std::vector<std::vector<fs::path>> listed(roots.size());
    std::vector<LogNotes> root_notes(roots.size());
    std::vector<RootStep> steps(roots.size());
    struct Task {
        std::size_t root;
        std::optional<fs::path> child;
    };
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i].layout == SkillScanRoot::Layout::one_level) {
            tasks.push_back({i, std::nullopt});
            continue;
        }
        steps[i] = root_step(roots[i].dir);
        listed[i] = std::move(steps[i].markers);
        for (auto& c : steps[i].children) tasks.push_back({i, std::move(c)});
    }
    std::vector<std::vector<WalkStep>> walked(tasks.size());
    run_indexed(tasks.size(), skill_scan_workers(), [&](std::size_t t) {
        const auto& task = tasks[t];
        if (!task.child) {
            if (auto f = rooted_folders(roots[task.root].dir, root_notes[task.root])) listed[task.root] = std::move(*f);
            return;
        }
        std::set<DirId> seen{*steps[task.root].id};
        walk_recorded(*task.child, 1, seen, walked[t]);
    });
    for (std::size_t i = 0, t = 0; i < roots.size(); ++i) {
        std::vector<std::vector<WalkStep>*> mine;
        for (; t < tasks.size() && tasks[t].root == i; ++t)
            if (tasks[t].child) mine.push_back(&walked[t]);
        if (!mine.empty()) replay_walks(*steps[i].id, std::move(mine), listed[i]);
    }
    std::vector<fs::path> folders;
    std::vector<ReadKind> kinds;
    std::vector<SkillSource> sources;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const ReadKind kind =
            roots[i].layout == SkillScanRoot::Layout::any_depth ? ReadKind::installed : ReadKind::rooted;
        for (auto& d : listed[i]) {
            folders.push_back(std::move(d));
            kinds.push_back(kind);
            sources.push_back(roots[i].source);
            owner.push_back(i);
        }
    }
    auto results = read_parallel_each(folders, kinds, sources);
    std::vector<std::vector<ScannedSkill>> out(roots.size());
    std::size_t r = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        emit(root_notes[i]);
        for (; r < results.size() && owner[r] == i; ++r) {
            emit(results[r].notes);
            if (results[r].skill) out[i].push_back({std::move(*results[r].skill), results[r].hash});
        }
    }
    return out;
}

std::vector<SkillScanRoot> learned_scan_roots(const fs::path& learned_root) {
    std::vector<SkillScanRoot> out;
    auto names = sorted_names(learned_root);
    if (!names) return out;
    for (const auto& agent : *names) {
        if (!core::is_valid_utf8(agent) || !is_dir(learned_root / agent)) continue;
        out.push_back({learned_root / agent, SkillScanRoot::Layout::one_level, SkillSource::learned});
    }
    return out;
}

void read_skill_markdown(Skill& skill, const std::optional<std::string>& builtin_text) {
    if (skill.source_path) {
        auto bytes = core::read_file(*skill.source_path);
        if (bytes) {
            if (auto split = split_front_matter(*bytes)) skill.content = std::move(split->second);
        }
        return;
    }
    if (builtin_text) {
        if (auto split = split_front_matter(*builtin_text)) skill.content = std::move(split->second);
    }
}

std::string skill_key(const Skill& skill) {
    if (skill.source == SkillSource::learned && skill.owner_agent_id) return *skill.owner_agent_id + "::" + skill.name;
    return skill.name;
}

}  // namespace orvo::tools
