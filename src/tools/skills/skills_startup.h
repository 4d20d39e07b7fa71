#pragma once
// Skills as the server starts them: the loader over the data directory's
// roots, its first load (warm from the manifest when it is valid), the
// folder watcher and the background check of the manifest against the
// folders.
#include <filesystem>
#include <memory>

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools {

class SkillLoader;
class SkillsWatcher;

struct Skills {
    std::shared_ptr<SkillLoader> loader;
    std::shared_ptr<SkillsWatcher> watcher;  // empty when the folders cannot be watched
};

// Makes the "orvo/skills" and "user/skills" roots below `data_dir` when
// missing; learned skills are read from "learned/skills". With a plugin
// store, the skills of its ready, enabled plugins load too and its folders
// are watched.
Skills start_skills(const std::filesystem::path& data_dir, std::shared_ptr<db::Store> store,
                    std::shared_ptr<const qapp::PluginStore> plugins = nullptr);

}  // namespace orvo::tools
