/*
 * Turns loaded skills into a JSON manifest on disk and back again. On the way out each Skill
 * becomes a SkillEntry paired with a fingerprint of its file, and the whole set is checked for
 * valid UTF-8, serialised and written. On the way in the text is parsed, its version is checked
 * and each entry becomes a Skill once more. The record tables near the top fix the JSON form for
 * both directions. Failures come back as text in std::expected, so a caller can fall back to a
 * full load.
 */
#include "tools/skills/manifest.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/hash.h"
#include "core/json_record.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "tools/skills/workers.h"

namespace orvo::tools {

// These words are how a skill's source is spelled in the file, so renaming one changes the stored
// format.
const core::JsonEnum<SkillSource>& json_enum(core::JsonTag<SkillSource>) {
    static const core::JsonEnum<SkillSource> e{
        {"installed", SkillSource::installed}, {"user", SkillSource::user}, {"learned", SkillSource::learned}};
    return e;
}

const core::JsonRecord<SkillRequirement>& json_record(core::JsonTag<SkillRequirement>) {
    using R = SkillRequirement;
    // Only the name must be present; a requirement may come without a version.
    static const core::JsonRecord<R> r("SkillRequirement", {
                                                               core::json_required("name", &R::name),
                                                               core::json_field("version", &R::version),
                                                           });
    return r;
}

const core::JsonRecord<SkillEntry>& json_record(core::JsonTag<SkillEntry>) {
    using R = SkillEntry;
    // A new Skill field has to be added in three places: this table, skill_entry_from() and
    // skill_from_entry(). If one is missed, the field is lost after a warm start but present after
    // a cold one. The JSON key "requires" maps to requires_ because the bare word is a C++
    // keyword. The four optional members are the ones that may be absent.
    static const core::JsonRecord<R> r(
        "SkillEntry", {
                          core::json_required("content_hash", &R::content_hash),
                          core::json_required("name", &R::name),
                          core::json_required("description", &R::description),
                          core::json_required("license", &R::license),
                          core::json_required("compatibility", &R::compatibility),
                          core::json_required("allowed_tools", &R::allowed_tools),
                          core::json_required("metadata", &R::metadata),
                          core::json_required("version", &R::version),
                          core::json_required("author", &R::author),
                          core::json_required("dependencies", &R::dependencies),
                          core::json_required("tags", &R::tags),
                          core::json_required("platform", &R::platform),
                          core::json_required("triggers", &R::triggers),
                          core::json_required("capabilities", &R::capabilities),
                          core::json_required("priority", &R::priority),
                          core::json_required("max_turns", &R::max_turns),
                          core::json_required("plugins", &R::plugins),
                          core::json_required("requires", &R::requires_),
                          core::json_required("source", &R::source),
                          core::json_field("owner_agent_id", &R::owner_agent_id).null_when_absent(),
                          core::json_required("enabled", &R::enabled),
                          core::json_field("degraded", &R::degraded).null_when_absent(),
                          core::json_field("source_path", &R::source_path).null_when_absent(),
                          core::json_field("base_dir", &R::base_dir).null_when_absent(),
                      });
    return r;
}

const core::JsonRecord<SkillManifest>& json_record(core::JsonTag<SkillManifest>) {
    using R = SkillManifest;
    static const core::JsonRecord<R> r("SkillManifest", {
                                                            core::json_required("version", &R::version),
                                                            core::json_required("skills", &R::skills),
                                                        });
    return r;
}

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::manifest");
    return l;
}

// Gives the path's own bytes, which need not be valid UTF-8; write_skill_manifest() checks for
// that before it serialises.
std::optional<std::string> path_text(const std::optional<std::filesystem::path>& p) {
    if (!p) return std::nullopt;
    return p->string();
}

}  // namespace

// The match is on the prefix with its closing dot, so ".skill-manifest.json" and a longer name
// such as ".skill-manifest.json.tmp" both count, while ".skill-manifest" alone does not.
bool is_skill_manifest_file(std::string_view file_name) { return file_name.starts_with(".skill-manifest."); }

// A file that can't be read gives none rather than a made-up hash, so the caller can tell the two
// apart.
std::optional<std::uint64_t> skill_file_hash(const std::filesystem::path& path) {
    auto bytes = core::read_file(path);
    if (!bytes) return std::nullopt;
    return core::xxh3_64(*bytes);
}

// Fingerprints the skills that have a source path, by map key. A skill without a path, or whose
// file can't be read, has no entry in the result. The list holds pointers into `skills`, so the
// map must not change until this returns.
std::unordered_map<std::string, std::uint64_t> skill_content_hashes(const SkillMap& skills) {
    std::vector<std::pair<const std::string*, const std::filesystem::path*>> files;
    for (const auto& [key, s] : skills)
        if (s.source_path) files.emplace_back(&key, &*s.source_path);
    // Sized in full before any job starts: each job writes only the slots of its own range, so the
    // jobs need no lock and the vector never reallocates under them.
    std::vector<std::optional<std::uint64_t>> hashes(files.size());
    // The files are read on the worker pool in a few slices.
    const std::size_t slices =
        std::min<std::size_t>(skill_scan_workers(), files.size() / 64 + 1);
    // Rounded up so that no file is left over. With 130 files and at least three workers there are
    // 130 / 64 + 1 = 3 slices of 44, covering 0-44, 44-88 and 88-130.
    const std::size_t per = (files.size() + slices - 1) / std::max<std::size_t>(slices, 1);
    std::vector<core::JoinHandle<void>> jobs;
    for (std::size_t c = 0; c < slices; ++c) {
        const std::size_t begin = c * per, end = std::min(files.size(), begin + per);
        // With no files `per` is 0, so the first range is already empty and nothing is started.
        if (begin >= end) break;
        // The range is captured by value because begin and end go away with each pass of the loop.
        // The vectors are captured by reference, which holds because every job is joined before
        // they go out of scope.
        auto work = [&, begin, end] {
            for (std::size_t i = begin; i < end; ++i) hashes[i] = skill_file_hash(*files[i].second);
        };
        // A single slice runs on the calling thread, which spares a small set the cost of a job.
        if (slices == 1) work();
        else jobs.push_back(core::spawn(work, "skill hashes"));
    }
    // The hashes may be read only after every job has finished.
    for (auto& j : jobs) j.join();
    std::unordered_map<std::string, std::uint64_t> out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (hashes[i]) out.emplace(*files[i].first, *hashes[i]);
    return out;
}

// Copies field by field and leaves the body out. The hash is passed in, so the caller decides
// which bytes it stands for.
SkillEntry skill_entry_from(const Skill& s, std::uint64_t content_hash) {
    SkillEntry e;
    e.content_hash = content_hash;
    e.name = s.name;
    e.description = s.description;
    e.license = s.license;
    e.compatibility = s.compatibility;
    e.allowed_tools = s.allowed_tools;
    e.metadata = s.metadata;
    e.version = s.version;
    e.author = s.author;
    e.dependencies = s.dependencies;
    e.tags = s.tags;
    e.platform = s.platform;
    e.triggers = s.triggers;
    e.capabilities = s.capabilities;
    e.priority = s.priority;
    e.max_turns = s.max_turns;
    e.plugins = s.plugins;
    e.requires_ = s.requires_;
    e.source = s.source;
    e.owner_agent_id = s.owner_agent_id;
    e.enabled = s.enabled;
    e.degraded = s.degraded;
    e.source_path = path_text(s.source_path);
    e.base_dir = path_text(s.base_dir);
    return e;
}

// The reverse of skill_entry_from(), without the hash. The entry is taken by value so its strings
// and lists can be moved out; pass it with std::move to avoid a copy. The body isn't set here, so
// a skill made this way has no instructions yet.
Skill skill_from_entry(SkillEntry e) {
    Skill s;
    s.name = std::move(e.name);
    s.description = std::move(e.description);
    s.license = std::move(e.license);
    s.compatibility = std::move(e.compatibility);
    s.allowed_tools = std::move(e.allowed_tools);
    s.metadata = std::move(e.metadata);
    s.version = std::move(e.version);
    s.author = std::move(e.author);
    s.dependencies = std::move(e.dependencies);
    s.tags = std::move(e.tags);
    s.platform = std::move(e.platform);
    s.triggers = std::move(e.triggers);
    s.capabilities = std::move(e.capabilities);
    s.priority = e.priority;
    s.max_turns = e.max_turns;
    s.plugins = std::move(e.plugins);
    s.requires_ = std::move(e.requires_);
    s.source = e.source;
    s.owner_agent_id = std::move(e.owner_agent_id);
    s.enabled = e.enabled;
    s.degraded = std::move(e.degraded);
    // An absent path stays absent instead of turning into an empty path.
    if (e.source_path) s.source_path = std::filesystem::path(*e.source_path);
    if (e.base_dir) s.base_dir = std::filesystem::path(*e.base_dir);
    return s;
}

// A skill with no hash in `hashes` is stored with 0, as happens for one that has no file or whose
// file couldn't be read.
SkillManifest build_skill_manifest(const SkillMap& skills,
                                   const std::unordered_map<std::string, std::uint64_t>& hashes) {
    SkillManifest m;
    m.version = 1;
    for (const auto& [key, s] : skills) {
        auto h = hashes.find(key);
        // The manifest's map is ordered by key, unlike SkillMap, so the same skills give the same
        // order of entries on each build. The byte comparison in write_skill_manifest() depends on
        // that.
        m.skills.emplace(key, skill_entry_from(s, h == hashes.end() ? 0 : h->second));
    }
    return m;
}

std::expected<void, std::string> write_skill_manifest(const SkillManifest& manifest,
                                                      const std::filesystem::path& path) {
    // Runs before the disk is touched, so a path or key that can't be stored leaves the present
    // manifest as it was.
    for (const auto& [key, e] : manifest.skills) {
        for (const auto* p : {&e.source_path, &e.base_dir}) {
            if (*p && !core::is_valid_utf8(**p))
                return std::unexpected("failed to serialize manifest: path is not valid UTF-8: " +
                                       core::to_utf8_lossy(**p));
        }
        if (!core::is_valid_utf8(key))
            return std::unexpected(std::string("failed to serialize manifest: key is not valid UTF-8"));
    }
    const std::string text = core::write_json(manifest);
    // A manifest that holds these bytes already is not written again (the
    // check after a start mostly finds what the start wrote).
    if (auto held = core::read_file(path); held && *held == text) return {};
    // Written whole under a temporary name of its own and renamed, so two
    // writes at once never mix; the first start's new manifest reaches the
    // disk once the server listens (it is rebuilt from the skill files when
    // it is missing or unreadable). Private to the user, as every file the
    // program makes.
    if (auto w = core::write_first_file(path, text, 0600); !w)
        return std::unexpected("failed to write manifest tmp: " + w.error().message());
    // Reached only after a real write; an unchanged manifest returns earlier without a log line.
    log().debug("wrote skill manifest", {{"path", path}, {"skills", manifest.skills.size()}});
    return {};
}

// Text that doesn't fit the record fails as a parse error. Text that fits but carries another
// version is refused too: version 2 gives "expected 1, got 2".
std::expected<SkillManifest, std::string> parse_skill_manifest(std::string_view text) {
    auto m = core::read_json<SkillManifest>(text);
    if (!m) return std::unexpected("failed to parse manifest: " + m.error().text());
    // This number must change together with the one build_skill_manifest() sets, or each manifest
    // written would be refused on the next read.
    if (m->version != 1)
        return std::unexpected("manifest version mismatch: expected 1, got " + std::to_string(m->version));
    return std::move(*m);
}

std::expected<SkillManifest, std::string> read_skill_manifest(const std::filesystem::path& path) {
    auto bytes = core::read_file(path);
    if (!bytes) return std::unexpected("failed to read manifest: " + bytes.error().message());
    return parse_skill_manifest(*bytes);
}

// Takes the manifest by value and empties its entries into the skills; the keys are const within
// the map, so they are copied.
SkillMap loaded_skills_from_manifest(SkillManifest manifest) {
    SkillMap out;
    out.reserve(manifest.skills.size());
    for (auto& [key, e] : manifest.skills) out.emplace(key, skill_from_entry(std::move(e)));
    return out;
}

std::string write_skill_entry_json(const SkillEntry& entry) { return core::write_json(entry); }

// Reads one bare entry, so there is no version to check, and the error is the parser's text
// without a prefix.
std::expected<SkillEntry, std::string> read_skill_entry_json(std::string_view text) {
    auto e = core::read_json<SkillEntry>(text);
    if (!e) return std::unexpected(e.error().text());
    return std::move(*e);
}

}  // namespace orvo::tools
