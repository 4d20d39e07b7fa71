#pragma once
// The process's one skills loader: the skill roots, the published map of
// skills with its catalog text, the built-in skills and the warm-start
// manifest.
//
//   auto loader = SkillLoader::create(data / "orvo/skills", data / "user/skills");
//   loader->set_learned_dir(data / "learned/skills");
//   loader->load();                        // warm from the manifest, else cold
//   auto s = loader->get("evaluation", agent_id);   // with its instructions
//
// Every full load (cold start, reload, the watcher's rebuild, the
// verification) builds a complete map with build_skill_map() and publishes
// it in one swap under one writer lock, so an older scan never replaces a
// newer one and a reader never sees a half-refreshed set. App skills live
// in their own overlay, merged into every publish.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/skills/manifest.h"
#include "tools/skills/skill.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class SkillPluginView;

struct SkillSummary {
    std::string name;
    std::string description;
    std::string version;
    std::vector<std::string> triggers;
    std::vector<std::string> capabilities;
    std::optional<std::string> owner_agent_id;
    std::optional<std::filesystem::path> source_path;
    std::optional<std::filesystem::path> base_dir;
    std::optional<std::string> degraded;
    std::int32_t priority = 0;
    bool enabled = false;
    bool has_secrets = false;
    SkillSource source = SkillSource::user;
};

// The five built-in SKILL.md texts, in their fixed order.
const std::vector<std::pair<std::string, std::string>>& builtin_skill_texts();

class SkillLoader {
public:
    SkillLoader(std::filesystem::path installed_dir, std::filesystem::path user_dir);
    static std::shared_ptr<SkillLoader> create(std::filesystem::path installed_dir, std::filesystem::path user_dir);

    void set_learned_dir(std::filesystem::path dir);
    void set_plugins(std::shared_ptr<const SkillPluginView> plugins);
    void set_store(std::shared_ptr<db::Store> store);

    const std::filesystem::path& installed_dir() const { return installed_dir_; }
    const std::filesystem::path& user_dir() const { return user_dir_; }
    std::optional<std::filesystem::path> learned_dir() const;
    std::filesystem::path manifest_path() const { return installed_dir_ / kSkillManifestName; }
    std::shared_ptr<const SkillPluginView> plugins() const;

    // Warm start from the manifest when it is valid, else a cold start.
    void load();
    // Deletes the manifest and loads cold.
    void reload();
    // Compares the manifest with the folders and rebuilds when anything
    // changed; always re-checks dependencies and rewrites the manifest.
    void verify_manifest();

    // A full scan of every root, dependency-checked, not published.
    SkillMap build_skill_map() const;
    // The same, also giving each file-backed skill's fingerprint (by key)
    // from the bytes it was parsed from.
    SkillMap build_skill_map(std::unordered_map<std::string, std::uint64_t>* hashes) const;
    // Publishes a complete map (with the app overlay) and its catalog;
    // writes the manifest when `manifest_failure_message` is set, logging
    // that text on failure.
    void publish(SkillMap map, std::optional<std::string_view> manifest_failure_message);
    // Serialises build and publish across every full load.
    std::unique_lock<std::mutex> lock_writer() const { return std::unique_lock(writer_mu_); }

    std::optional<Skill> get(std::string_view name, const std::optional<std::string>& agent_id) const;
    std::vector<SkillSummary> list(const std::optional<std::string>& agent_id) const;
    std::vector<Skill> all_skills() const;
    // The published set as it is now; it never changes (a later publish
    // replaces the handle, not the map).
    std::shared_ptr<const SkillMap> snapshot() const;
    std::string catalog() const;
    // The shared catalog, then (after one line break) a catalog of the
    // agent's own learned skills when it has any.
    std::string catalog_for(const std::string& agent_id) const;
    std::size_t count() const;

    std::vector<std::string> load_app_skills(const std::filesystem::path& app_folder);
    void unload_app_skills(const std::vector<std::string>& names);

    // Whether files the skills come from are being swapped: the watcher
    // holds its rebuilds until every pause has ended.
    bool install_in_progress() const { return install_pauses_->load() > 0; }
    // Holds the watcher's rebuilds while alive; pauses nest and overlap.
    class InstallPause {
    public:
        explicit InstallPause(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
        ~InstallPause() {
            if (count_) --*count_;
        }
        InstallPause(InstallPause&& other) noexcept : count_(std::move(other.count_)) {}
        InstallPause(const InstallPause&) = delete;
        InstallPause& operator=(const InstallPause&) = delete;
        InstallPause& operator=(InstallPause&&) = delete;

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };
    InstallPause pause_for_install() { return InstallPause(install_pauses_); }
    std::optional<std::string> builtin_text(std::string_view name) const;

private:
    SkillMap published_locked() const;
    // A full load with the writer lock held: from the manifest when
    // `warm` and it is valid, else from the folders.
    void load_locked(bool warm);

    std::filesystem::path installed_dir_;
    std::filesystem::path user_dir_;
    std::optional<std::filesystem::path> learned_dir_;
    std::shared_ptr<const SkillPluginView> plugins_;
    std::shared_ptr<db::Store> store_;
    std::map<std::string, std::string, std::less<>> builtin_skills_;
    std::shared_ptr<std::atomic<int>> install_pauses_ = std::make_shared<std::atomic<int>>(0);

    mutable std::mutex writer_mu_;
    mutable std::shared_mutex skills_mu_;
    SkillMap base_;     // the last full load
    SkillMap overlay_;  // app skills, by name
    std::shared_ptr<const SkillMap> skills_ = std::make_shared<SkillMap>();
    mutable std::shared_mutex catalog_mu_;
    std::string catalog_;
};

}  // namespace orvo::tools
