/*
 * Gathers skills from the bundled texts and several folders into one map, and publishes it with
 * the catalog text made from it. `base_` holds the full load, `overlay_` the skills of running
 * apps, and `skills_` the merge of both that readers see. Changes build a new merged map and swap
 * the pointer, so a snapshot already handed out stays as it was. A load takes the saved manifest
 * when it can and otherwise scans the folders; verify_manifest later compares the manifest with
 * the disk. Loads, reloads and the publishing part of that check take turns through the writer
 * lock.
 */
#include "tools/skills/loader.h"

#include <algorithm>
#include <expected>
#include <set>

#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "tools/skills/dependencies.h"
#include "tools/skills/plugin_view.h"
#include "tools/skills/prompt_sections.h"
#include "tools/skills/scan.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::loader");
    return l;
}

const core::Logger& manifest_log() {
    static const core::Logger l("orvo_tools::skills::manifest");
    return l;
}

// The error_code overload does not throw: a missing or unreadable path simply counts as no folder.
bool exists_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

SkillSummary summary_of(const Skill& s) {
    SkillSummary out;
    out.name = s.name;
    out.description = s.description;
    out.version = s.version;
    out.triggers = s.triggers;
    out.capabilities = s.capabilities;
    out.owner_agent_id = s.owner_agent_id;
    out.source_path = s.source_path;
    out.base_dir = s.base_dir;
    out.degraded = s.degraded;
    out.priority = s.priority;
    out.enabled = s.enabled;
    out.has_secrets = s.has_secrets();
    out.source = s.source;
    return out;
}

// The installed plugins' folders, then the user plugins', each in name
// order (a later one wins); switched-off and unready plugins are left out.
std::vector<fs::path> plugin_folders(const SkillPluginView& plugins) {
    std::vector<fs::path> folders;
    for (const auto& dir : {plugins.plugins_dir(), plugins.user_plugins_dir()}) {
        std::error_code ec;
        std::vector<fs::path> here;
        // Iteration stops at the first error and keeps what was collected so far; a folder that
        // cannot be opened gives no entries.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (!it->is_directory(e2) || !core::is_valid_utf8(it->path().filename().string())) continue;
            const std::string slug = it->path().filename().string();
            if (plugins.plugin_enabled(slug) == false) continue;
            if (!plugins.plugin_is_ready(slug)) continue;
            here.push_back(it->path());
        }
        // Directory iteration has no defined order. Sorting makes the winner between two plugins
        // with the same skill name the same on each run.
        std::sort(here.begin(), here.end());
        folders.insert(folders.end(), here.begin(), here.end());
    }
    return folders;
}

// The bundled skills, parsed once per process.
const std::vector<std::pair<std::string, std::expected<Skill, std::string>>>& parsed_builtins() {
    // A text that fails to parse keeps its place with its error, so the list stays parallel to
    // builtin_skill_texts() and build_skill_map can log the failure.
    static const auto parsed = [] {
        std::vector<std::pair<std::string, std::expected<Skill, std::string>>> out;
        for (const auto& [name, text] : builtin_skill_texts()) out.emplace_back(name, parse_skill_front_matter(text));
        return out;
    }();
    return parsed;
}

}  // namespace

SkillLoader::SkillLoader(fs::path installed_dir, fs::path user_dir)
    : installed_dir_(std::move(installed_dir)), user_dir_(std::move(user_dir)) {
    const auto& texts = builtin_skill_texts();
    const auto& parsed = parsed_builtins();
    // Index i means the same skill in both lists. The text is filed under the name in its front
    // matter, which may differ from the bundle name, because get() asks with the parsed name.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (parsed[i].second) builtin_skills_.insert_or_assign(parsed[i].second->name, texts[i].second);
}

std::shared_ptr<SkillLoader> SkillLoader::create(fs::path installed_dir, fs::path user_dir) {
    return std::make_shared<SkillLoader>(std::move(installed_dir), std::move(user_dir));
}

// These setters take no lock, and the map build reads the learned folder and the plugins. Set them
// before other threads use the loader; a value set after a load shows at the next build.
void SkillLoader::set_learned_dir(fs::path dir) { learned_dir_ = std::move(dir); }
void SkillLoader::set_plugins(std::shared_ptr<const SkillPluginView> plugins) { plugins_ = std::move(plugins); }
void SkillLoader::set_store(std::shared_ptr<db::Store> store) { store_ = std::move(store); }
std::optional<fs::path> SkillLoader::learned_dir() const { return learned_dir_; }
std::shared_ptr<const SkillPluginView> SkillLoader::plugins() const { return plugins_; }

std::optional<std::string> SkillLoader::builtin_text(std::string_view name) const {
    auto it = builtin_skills_.find(name);
    if (it == builtin_skills_.end()) return std::nullopt;
    return it->second;
}

SkillMap SkillLoader::build_skill_map() const { return build_skill_map(nullptr); }

// Builds the full map without touching the published one. Sources are inserted from lowest to
// highest precedence, so a user skill named "notes" replaces a bundled "notes". When `hashes` is
// given, it receives the content hash of the skill that ends up under each key, if that skill has
// a source file.
SkillMap SkillLoader::build_skill_map(std::unordered_map<std::string, std::uint64_t>* hashes) const {
    SkillMap map;
    for (const auto& [name, parsed] : parsed_builtins()) {
        if (!parsed) {
            log().warn("failed to parse bundled skill", {{"skill", name}, {"error", parsed.error()}});
            continue;
        }
        // A copy, because the parsed list is shared by all loaders in the process while the fields
        // below belong to this map.
        Skill s = *parsed;
        s.enabled = true;
        s.source = SkillSource::installed;
        std::string key = s.name;
        map.insert_or_assign(std::move(key), std::move(s));
    }
    // Every root in one scan, merged in precedence order: installed, plugins
    // (installed then user), user skills, learned skills.
    enum class Kind { installed, plugin, user, learned };
    std::vector<SkillScanRoot> roots;
    // Runs parallel to `roots`: each push to one needs a push to the other, since the merge below
    // uses one index for roots, kinds and scan results.
    std::vector<Kind> kinds;
    if (exists_dir(installed_dir_)) {
        roots.push_back({installed_dir_, SkillScanRoot::Layout::any_depth, SkillSource::installed});
        kinds.push_back(Kind::installed);
    }
    if (plugins_) {
        for (auto& f : plugin_folders(*plugins_)) {
            roots.push_back({std::move(f), SkillScanRoot::Layout::any_depth, SkillSource::installed});
            kinds.push_back(Kind::plugin);
        }
    }
    if (exists_dir(user_dir_)) {
        roots.push_back({user_dir_, SkillScanRoot::Layout::one_level, SkillSource::user});
        kinds.push_back(Kind::user);
    }
    if (learned_dir_) {
        for (auto& r : learned_scan_roots(*learned_dir_)) {
            roots.push_back(std::move(r));
            kinds.push_back(Kind::learned);
        }
    }
    auto found = scan_skill_roots(roots);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // The folder's own name carries meaning: it is the plugin's name for a plugin root and the
        // owning agent's id for a learned one.
        const std::string root_name = roots[i].dir.filename().string();
        for (auto& [s, hash] : found[i]) {
            std::string key;
            switch (kinds[i]) {
                case Kind::installed:
                    // Installed and plugin skills are switched on whatever the scan reported,
                    // while user and learned skills keep the scanned state.
                    s.enabled = true;
                    key = s.name;
                    break;
                case Kind::plugin: {
                    // A plugin's skill depends on its own plugin even when it does not say so. The
                    // added entry accepts any version and is not optional, so the dependency check
                    // can mark the skill degraded when that plugin is not found.
                    bool declared = std::any_of(s.plugins.begin(), s.plugins.end(),
                                                [&](const PluginDependency& p) { return p.name == root_name; });
                    if (!declared) s.plugins.push_back(PluginDependency{root_name, "*", false});
                    s.enabled = true;
                    key = s.name;
                    break;
                }
                case Kind::user:
                    key = s.name;
                    break;
                case Kind::learned:
                    s.owner_agent_id = root_name;
                    // The prefix keeps an agent's skill from replacing a shared one: "notes"
                    // learned by agent "a1" is filed as "a1::notes", beside "notes".
                    key = root_name + "::" + s.name;
                    break;
            }
            // The hash must follow the skill that wins the key. A winner without a source file
            // removes the hash left by the skill it replaces. This comes before the insert, which
            // moves the key away.
            if (hashes) {
                if (s.source_path)
                    (*hashes)[key] = hash;
                else
                    hashes->erase(key);
            }
            map.insert_or_assign(std::move(key), std::move(s));
        }
    }
    // Runs after the whole merge, since a skill may depend on one from a later root or on one that
    // has just been replaced.
    check_skill_dependencies(map, plugins_.get());
    return map;
}

// The caller holds `skills_mu_`, as both maps are read here. App skills go in last and so hide
// base skills of the same name without removing them from `base_`.
SkillMap SkillLoader::published_locked() const {
    SkillMap merged = base_;
    for (const auto& [name, s] : overlay_) merged.insert_or_assign(name, s);
    return merged;
}

// Replaces the base map and rebuilds what readers see; app skills in the overlay survive. With a
// message, the manifest is written too and the message is the log text if that fails. Without one,
// the manifest on disk is left alone. The callers here hold the writer lock.
void SkillLoader::publish(SkillMap map, std::optional<std::string_view> manifest_failure_message) {
    if (manifest_failure_message) {
        // Written before the swap, from the full load alone: app skills come
        // back with their apps.
        auto manifest = build_skill_manifest(map, skill_content_hashes(map));
        // A failed write is logged and the new map is published regardless.
        if (auto w = write_skill_manifest(manifest, manifest_path()); !w)
            log().warn(*manifest_failure_message, {{"error", w.error()}});
    }
    std::string text;
    {
        // The catalog text is made from the merged map under this lock but stored under the other
        // one. The two locks are held one after the other, never together, so they need no common
        // order.
        std::unique_lock lock(skills_mu_);
        base_ = std::move(map);
        auto merged = std::make_shared<SkillMap>(published_locked());
        text = skills_catalog_prompt(*merged);
        skills_ = std::move(merged);
    }
    {
        std::unique_lock lock(catalog_mu_);
        catalog_ = std::move(text);
    }
}

void SkillLoader::load() {
    auto writer = lock_writer();
    load_locked(true);
}

// The caller holds the writer lock. `manifest` starts as an error, so with `warm` false the
// manifest is not read and the cold path below runs.
void SkillLoader::load_locked(bool warm) {
    std::expected<SkillManifest, std::string> manifest = std::unexpected(std::string("a reload reads the folders"));
    if (warm) manifest = read_skill_manifest(manifest_path());
    if (manifest) {
        auto map = loaded_skills_from_manifest(std::move(*manifest));
        const std::size_t count = map.size();
        // The manifest was just read from disk, so there is no need to write it again.
        publish(std::move(map), std::nullopt);
        log().info("loaded skills from manifest (warm start)", {{"count", count}});
        return;
    }
    log().debug("no valid skill manifest, falling back to cold load", {{"error", manifest.error()}});
    std::unordered_map<std::string, std::uint64_t> hashes;
    auto map = build_skill_map(&hashes);
    const std::size_t count = map.size();
    // The manifest holds the full load alone (it is built before the app
    // overlay joins), from the bytes the scan read.
    auto m = build_skill_manifest(map, hashes);
    // The map is moved away here, which is why the count and the manifest are taken before. No
    // message is passed because this function writes the manifest itself, with the hashes from the
    // scan.
    publish(std::move(map), std::nullopt);
    log().info("loaded skills (cold start)",
               {{"count", count}, {"installed_dir", installed_dir_}, {"user_dir", user_dir_}});
    if (auto w = write_skill_manifest(m, manifest_path()); !w)
        log().warn("failed to write skill manifest", {{"error", w.error()}});
}

// The old manifest goes and the folders are read under one hold of the
// writer lock, so a manifest check finishing meanwhile cannot bring back a
// manifest that this reload then loads instead of the folders.
void SkillLoader::reload() {
    auto writer = lock_writer();
    std::error_code ec;
    // The error is ignored, as there may be no manifest to remove. Should an old one remain, the
    // `false` below still keeps it from being read.
    fs::remove(manifest_path(), ec);
    load_locked(false);
}

// Finds out whether the manifest still matches the disk and refreshes the published map. The
// comparison runs without the writer lock, so slow file reads do not hold up a load; the lock is
// taken before anything is rebuilt or published. Without a readable manifest there is nothing to
// compare and the call changes nothing.
void SkillLoader::verify_manifest() {
    auto manifest = read_skill_manifest(manifest_path());
    if (!manifest) return;
    std::size_t stale = 0;
    std::set<fs::path> known_paths;
    std::set<std::string> known_keys;
    for (const auto& [key, e] : manifest->skills) {
        known_keys.insert(key);
        // An entry without a source file has nothing on disk to hash.
        if (!e.source_path) continue;
        // Paths are normalised here and at each lookup, so that "skills/./notes" and
        // "skills/notes" count as the same place.
        known_paths.insert(fs::path(*e.source_path).lexically_normal());
        auto h = skill_file_hash(*e.source_path);
        // A file that yields no hash, for instance because it was deleted, is as stale as one with
        // changed content.
        if (!h || *h != e.content_hash) ++stale;
    }
    // Skill files on disk that no entry accounts for, in the layout each
    // root has: installed and plugin roots at any depth, user skills one
    // level down, learned skills two.
    std::vector<fs::path> found;
    auto add_marker_dirs = [&](const fs::path& root) {
        if (!exists_dir(root)) return;
        for (const auto& d : find_marker_dirs(root)) found.push_back(d);
    };
    // Takes each subfolder as a candidate, with or without a skill file; the loop over `found`
    // sorts that out.
    auto add_children = [&](const fs::path& root) {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_directory(e2)) found.push_back(it->path());
        }
    };
    add_marker_dirs(installed_dir_);
    if (exists_dir(user_dir_)) add_children(user_dir_);
    if (learned_dir_ && exists_dir(*learned_dir_)) {
        std::error_code ec;
        for (fs::directory_iterator it(*learned_dir_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_directory(e2)) add_children(it->path());
        }
    }
    if (plugins_) {
        add_marker_dirs(plugins_->plugins_dir());
        add_marker_dirs(plugins_->user_plugins_dir());
    }
    std::size_t fresh = 0;
    for (const auto& dir : found) {
        auto file = find_skill_file(dir);
        if (!file) {
            // A switched-off skill's file: new only when nothing knows it.
            std::error_code ec;
            fs::path disabled = dir / "SKILL.md.disabled";
            if (fs::exists(disabled, ec) && !known_paths.contains(disabled.lexically_normal())) ++fresh;
            continue;
        }
        if (known_paths.contains(file->lexically_normal())) continue;
        ++fresh;
    }
    manifest_log().info("manifest verification complete", {{"stale", stale}, {"new", fresh}});
    auto writer = lock_writer();
    // One difference is enough for a full rebuild from the folders, which also drops skills whose
    // files have gone.
    if (stale > 0 || fresh > 0) {
        log().info("manifest stale, refreshing changed skills", {{"stale", stale}, {"new", fresh}});
        publish(build_skill_map(), "failed to write skill manifest");
        return;
    }
    SkillMap map;
    {
        std::shared_lock lock(skills_mu_);
        // Copies `base_` and not the published map, because the result goes into the manifest,
        // where app skills must not appear.
        map = base_;
    }
    // Plugins can come or go without any skill file changing, so the needs are checked again even
    // when the manifest matches.
    check_skill_dependencies(map, plugins_.get());
    publish(std::move(map), "failed to write skill manifest");
}

// An agent's own skill comes before the shared one: for agent "a1" and "notes" the keys tried are
// "a1::notes" and then "notes". The result is a copy, so the caller may change it freely.
std::optional<Skill> SkillLoader::get(std::string_view name, const std::optional<std::string>& agent_id) const {
    std::optional<Skill> found;
    {
        std::shared_lock lock(skills_mu_);
        if (agent_id) {
            auto it = skills_->find(*agent_id + "::" + std::string(name));
            if (it != skills_->end()) found = it->second;
        }
        if (!found) {
            auto it = skills_->find(std::string(name));
            if (it != skills_->end()) found = it->second;
        }
    }
    if (!found) return std::nullopt;
    // The second lookup takes the name as given, so a full key such as "a1::notes" can find an
    // owned skill. This check hides it from a caller without an agent id or with another one.
    if (found->owner_agent_id && (!agent_id || *agent_id != *found->owner_agent_id)) return std::nullopt;
    // The text is read after the lock is released and into the copy alone. The published skill
    // keeps its empty content, so the next call reads again.
    if (found->content.empty()) read_skill_markdown(*found, builtin_text(found->name));
    return found;
}

std::vector<SkillSummary> SkillLoader::list(const std::optional<std::string>& agent_id) const {
    std::vector<SkillSummary> out;
    {
        std::shared_lock lock(skills_mu_);
        for (const auto& [key, s] : *skills_) {
            // Skills without an owner are listed for everyone, owned ones just for their agent.
            if (s.owner_agent_id && (!agent_id || *s.owner_agent_id != *agent_id)) continue;
            out.push_back(summary_of(s));
        }
    }
    // Higher priority comes first and equal priorities go by name, so 10 "b" stands before 5 "a".
    std::sort(out.begin(), out.end(), [](const SkillSummary& a, const SkillSummary& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.name < b.name;
    });
    return out;
}

std::vector<Skill> SkillLoader::all_skills() const {
    std::shared_lock lock(skills_mu_);
    std::vector<Skill> out;
    out.reserve(skills_->size());
    for (const auto& [key, s] : *skills_) out.push_back(s);
    return out;
}

// The returned map remains valid and unchanged after later loads, which put a new map in its
// place.
std::shared_ptr<const SkillMap> SkillLoader::snapshot() const {
    std::shared_lock lock(skills_mu_);
    return skills_;
}

std::string SkillLoader::catalog() const {
    std::shared_lock lock(catalog_mu_);
    return catalog_;
}

// Adds the agent's own skills to the shared catalog. An empty agent id gives the shared text
// alone, and when either part is empty the other is returned without an extra newline.
std::string SkillLoader::catalog_for(const std::string& agent_id) const {
    std::string shared = catalog();
    if (agent_id.empty()) return shared;
    SkillMap own;
    for (const auto& [key, s] : *snapshot()) {
        if (s.owner_agent_id && *s.owner_agent_id == agent_id) {
            // Works on a copy because the published map is shared with other readers; the owner is
            // cleared for the prompt builder alone.
            Skill copy = s;
            copy.owner_agent_id.reset();
            own.emplace(key, std::move(copy));
        }
    }
    std::string mine = skills_catalog_prompt(own);
    if (mine.empty()) return shared;
    if (shared.empty()) return mine;
    return shared + "\n" + mine;
}

std::size_t SkillLoader::count() const {
    std::shared_lock lock(skills_mu_);
    return skills_->size();
}

// Puts an app's skills into the overlay and publishes the merge. The names returned are the ones
// to hand to unload_app_skills later. Since `base_` is untouched, a reload in between keeps these
// skills.
std::vector<std::string> SkillLoader::load_app_skills(const fs::path& app_folder) {
    const fs::path dir = app_folder / "skills";
    if (!exists_dir(dir)) return {};
    auto skills = load_skills_dir(dir);
    std::vector<std::string> names;
    std::string text;
    {
        std::unique_lock lock(skills_mu_);
        for (auto& s : skills) {
            s.enabled = true;
            // The name is noted before the skill is moved into the overlay.
            names.push_back(s.name);
            overlay_.insert_or_assign(s.name, std::move(s));
        }
        // No skill was added, so the published map and the catalog are still right.
        if (names.empty()) return names;
        auto merged = std::make_shared<SkillMap>(published_locked());
        text = skills_catalog_prompt(*merged);
        skills_ = std::move(merged);
    }
    {
        std::unique_lock lock(catalog_mu_);
        catalog_ = std::move(text);
    }
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    log().info("loaded app skills", {{"count", names.size()}, {"skills", joined}});
    return names;
}

void SkillLoader::unload_app_skills(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string text;
    {
        std::unique_lock lock(skills_mu_);
        // Names that are not in the overlay have no effect. A base skill that an erased one was
        // hiding shows again, because the merge below starts from `base_`.
        for (const auto& n : names) overlay_.erase(n);
        auto merged = std::make_shared<SkillMap>(published_locked());
        text = skills_catalog_prompt(*merged);
        skills_ = std::move(merged);
    }
    {
        std::unique_lock lock(catalog_mu_);
        catalog_ = std::move(text);
    }
    log().debug("unloaded app skills", {{"count", names.size()}});
}

}  // namespace orvo::tools
