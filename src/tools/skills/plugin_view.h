#pragma once
// What the skills subsystem reads of the plugin store: its two folders,
// whether a plugin is ready, and whether a folder holds an installed copy
// of a plugin (with its description). The plugins subsystem answers it;
// without one, plugin folders are neither read nor watched.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools {

class SkillPluginView {
public:
    virtual ~SkillPluginView() = default;
    virtual std::filesystem::path plugins_dir() const = 0;
    virtual std::filesystem::path user_plugins_dir() const = 0;
    virtual bool plugin_is_ready(std::string_view slug) const = 0;
    // The registry's switch for the plugin; none when it has no row.
    virtual std::optional<bool> plugin_enabled(std::string_view slug) const = 0;
    // The folder holding the executable of an installed copy whose version
    // meets `requirement`; none when `dir` holds none.
    virtual std::optional<std::filesystem::path> find_plugin_version_in_dir(const std::filesystem::path& dir,
                                                                           std::string_view name,
                                                                           std::string_view requirement) const = 0;
    // The plugin's description when `dir` holds its manifest.
    virtual std::optional<std::string> find_plugin_in_dir(const std::filesystem::path& dir,
                                                          std::string_view name) const = 0;
};

}  // namespace orvo::tools
