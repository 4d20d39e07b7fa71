#include "tools/skills/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "core/fs.h"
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

void walk_markers(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen, std::vector<fs::path>& out) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    auto names = sorted_names(dir);
    if (!names) return;
    for (const auto& n : *names) {
        if (equals_ascii_nocase(n, "SKILL.md")) {
            out.push_back(dir);
            return;
        }
    }
    for (const auto& n : *names) {
        fs::path child = dir / n;
        if (is_dir(child)) walk_markers(child, seen, out);
    }
}

enum class ReadKind { installed, rooted };

// Reads one skill folder; none when it contributes nothing.
std::optional<Skill> read_one(const fs::path& folder, ReadKind kind, SkillSource source) {
    bool enabled = true;
    auto file = find_skill_file(folder);
    if (!file && kind == ReadKind::rooted) {
        file = find_named(folder, "SKILL.md.disabled");
        enabled = false;
    }
    if (!file) return std::nullopt;
    auto bytes = core::read_file(*file);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory)
            log().warn("failed to read SKILL.md", {{"path", *file}, {"error", bytes.error().message()}});
        return std::nullopt;
    }
    if (!core::is_valid_utf8(*bytes)) {
        log().warn("failed to read SKILL.md", {{"path", *file}, {"error", "stream did not contain valid UTF-8"}});
        return std::nullopt;
    }
    auto skill = parse_skill_front_matter(*bytes);
    if (!skill) {
        log().warn("failed to parse SKILL.md",
                   {{"path", kind == ReadKind::installed ? folder : *file}, {"error", skill.error()}});
        return std::nullopt;
    }
    skill->enabled = enabled;
    skill->source = kind == ReadKind::installed ? SkillSource::installed : source;
    skill->source_path = *file;
    skill->base_dir = folder;
    if (!skill_fits_platform(skill->platform)) {
        std::string list;
        for (const auto& p : skill->platform) list += (list.empty() ? "" : ",") + p;
        log().debug(kind == ReadKind::installed ? "skipping installed skill: platform mismatch"
                                                : "skipping skill: platform mismatch",
                    {{"name", skill->name}, {"platform", list}});
        return std::nullopt;
    }
    return std::move(*skill);
}

// Reads the folders on the worker pool; one result per folder, in order.
std::vector<std::optional<Skill>> read_parallel_each(const std::vector<fs::path>& folders, ReadKind kind,
                                                    SkillSource source) {
    std::vector<std::optional<Skill>> results(folders.size());
    const std::size_t workers = skill_scan_workers();
    const std::size_t chunks = std::min(workers, std::max<std::size_t>(1, folders.size() / 16));
    if (chunks <= 1) {
        for (std::size_t i = 0; i < folders.size(); ++i) results[i] = read_one(folders[i], kind, source);
    } else {
        std::vector<core::JoinHandle<void>> jobs;
        const std::size_t per = (folders.size() + chunks - 1) / chunks;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t begin = c * per, end = std::min(folders.size(), begin + per);
            if (begin >= end) break;
            jobs.push_back(core::spawn(
                [&, begin, end] {
                    for (std::size_t i = begin; i < end; ++i) results[i] = read_one(folders[i], kind, source);
                },
                "skills scan"));
        }
        for (auto& j : jobs) j.join();
    }
    return results;
}

std::vector<Skill> read_parallel(const std::vector<fs::path>& folders, ReadKind kind, SkillSource source) {
    auto results = read_parallel_each(folders, kind, source);
    std::vector<Skill> out;
    out.reserve(folders.size());
    for (auto& r : results)
        if (r) out.push_back(std::move(*r));
    return out;
}

}  // namespace

std::optional<fs::path> find_skill_file(const fs::path& folder) { return find_named(folder, "SKILL.md"); }

std::optional<fs::path> skill_file_in(const fs::path& folder, std::string_view name) {
    fs::path p = folder / std::string(name);
    if (!is_dir(p)) return std::nullopt;
    return find_skill_file(p);
}

std::vector<fs::path> find_marker_dirs(const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<fs::path> out;
    walk_markers(root, seen, out);
    return out;
}

std::vector<Skill> load_skills_dir(const fs::path& root) {
    return read_parallel(find_marker_dirs(root), ReadKind::installed, SkillSource::installed);
}

std::vector<std::vector<Skill>> load_skills_dirs(const std::vector<fs::path>& roots) {
    std::vector<fs::path> folders;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        for (auto& d : find_marker_dirs(roots[i])) {
            folders.push_back(std::move(d));
            owner.push_back(i);
        }
    }
    std::vector<std::vector<Skill>> out(roots.size());
    auto results = read_parallel_each(folders, ReadKind::installed, SkillSource::installed);
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i]) out[owner[i]].push_back(std::move(*results[i]));
    return out;
}

std::vector<Skill> read_skills_dir(const fs::path& folder, SkillSource source) {
    std::error_code ec;
    fs::directory_iterator probe(folder, ec);
    if (ec) {
        log().warn("failed to read skills directory", {{"error", ec.message()}, {"dir", folder}});
        return {};
    }
    std::vector<fs::path> folders;
    for (const auto& n : sorted_names(folder).value_or(std::vector<std::string>{})) {
        if (is_dir(folder / n)) folders.push_back(folder / n);
    }
    return read_parallel(folders, ReadKind::rooted, source);
}

void load_learned_skills(const fs::path& learned_root, SkillMap& map) {
    auto names = sorted_names(learned_root);
    if (!names) return;
    for (const auto& agent : *names) {
        if (!core::is_valid_utf8(agent) || !is_dir(learned_root / agent)) continue;
        for (auto& s : read_skills_dir(learned_root / agent, SkillSource::learned)) {
            s.owner_agent_id = agent;
            std::string key = agent + "::" + s.name;
            map.insert_or_assign(std::move(key), std::move(s));
        }
    }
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
