#pragma once
// The plugins on disk: two plugin folders (the user's own first, then the
// installed ones), each plugin a sub-folder named by its slug, either flat
// (plugin.json beside its executable) or versioned (one sub-folder per
// semantic version). Every lookup reads the disk afresh; a plugin that is
// missing, broken or quarantined is an ordinary "none".
//
//   auto store = std::make_shared<qapp::PluginStore>(user_dir, installed_dir, data_dir);
//   if (auto exe = qapp::find_plugin_version_in_dir(store->user_dir, "jq-tool", "^1")) run(*exe);
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/semver.h"
#include "qapp/plugins/plugin_manifest.h"

namespace orvo::qapp {

class SigningKeyCache;

using EnvMap = std::map<std::string, std::string>;

// One line of the install and verification history of the plugins.
struct PluginLogEntry {
    std::string plugin;
    std::string level;  // "info" or "error"
    std::string phase;  // "install" or "verify"
    std::string message;
    std::uint64_t timestamp = 0;  // whole seconds since the epoch
    bool operator==(const PluginLogEntry&) const = default;
};

// The shared store: its folders, the environment values held in memory
// per plugin (a user's stored settings, unsealed at start-up), and what
// installs share: one lock per plugin, the manifests installed since start
// and the install history.
class PluginStore {
public:
    PluginStore(std::filesystem::path user, std::filesystem::path installed, std::filesystem::path data,
                std::shared_ptr<SigningKeyCache> keys = {})
        : user_dir(std::move(user)),
          installed_dir(std::move(installed)),
          data_dir(std::move(data)),
          signing_keys(std::move(keys)) {}

    const std::filesystem::path user_dir;
    const std::filesystem::path installed_dir;
    const std::filesystem::path data_dir;  // the program's data folder
    // The package-signing key that checks plugin executables; without it a
    // check that needs the key fails.
    const std::shared_ptr<SigningKeyCache> signing_keys;

    // Held for the whole of one install of `slug` (package or download), so
    // a second one waits for the first and then runs its own.
    std::shared_ptr<std::mutex> install_lock(const std::string& slug);

    // Keyed "slug:version"; a later install of the key replaces it.
    void cache_manifest(const std::string& key, PluginManifest manifest);
    std::optional<PluginManifest> cached_manifest(const std::string& key) const;

    // At most 1000 entries: a full log loses its 100 oldest first.
    void append_log(std::string_view slug, std::string_view level, std::string_view phase, std::string message);
    // The entries of `slug`, oldest first.
    std::vector<PluginLogEntry> log_entries(std::string_view slug) const;

    void set_env_overrides(const std::string& slug, EnvMap values);
    EnvMap env_overrides(const std::string& slug) const;

    // The sign-in answers of the plugins: `until` unset keeps an answer
    // until it is replaced.
    struct AuthAnswer {
        bool signed_in = false;
        std::optional<std::chrono::steady_clock::time_point> until;
    };
    void set_auth_answer(const std::string& slug, AuthAnswer answer);
    std::optional<bool> cached_auth(const std::string& slug, std::chrono::steady_clock::time_point now) const;

    // Drops the sign-in answer and the cached manifests of `slug` (a plugin
    // taken off the disk); its stored settings stay for a reinstall.
    void forget_plugin(std::string_view slug);

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, EnvMap, std::less<>> env_overrides_;
    std::map<std::string, AuthAnswer, std::less<>> auth_;

    mutable std::mutex installs_mu_;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> install_locks_;
    std::map<std::string, PluginManifest, std::less<>> manifests_;
    std::deque<PluginLogEntry> log_;
};
using PluginStoreHandle = std::shared_ptr<PluginStore>;

// A slug or plugin name usable as one folder name: not empty, not . or ..,
// no / or \, no NUL or other control character.
bool is_plain_plugin_name(std::string_view name);

// The manifest of the plugin `slug` in one folder: the flat plugin's, else
// that of its highest version folder that is not quarantined.
std::optional<PluginManifest> find_plugin_in_dir(const std::filesystem::path& dir, std::string_view slug);
// The user folder's, else the installed folder's.
std::optional<PluginManifest> find_plugin(const PluginStore& store, std::string_view slug);

// The executable of the plugin `name` whose version meets `requirement`
// ("" and "*": any): the flat plugin's when it meets it, else the highest
// version folder's that does.
std::optional<std::filesystem::path> find_plugin_version_in_dir(const std::filesystem::path& dir, std::string_view name,
                                                                std::string_view requirement);
std::optional<std::filesystem::path> find_plugin_version(const PluginStore& store, std::string_view name,
                                                         std::string_view requirement);

// The executable of one plugin or version folder: the platform's binaryName
// from its plugin.json (none when that file is missing), else, without an
// entry for this platform, its one likely executable file.
std::optional<std::filesystem::path> find_executable_in_dir(const std::filesystem::path& dir);

struct PluginListEntry {
    std::string slug;  // the folder name
    std::filesystem::path executable_path;
    core::SemVer version;
    std::string source;  // "user" or "installed"
};
// Every listed version of every plugin, a (slug, version) of the user
// folder hiding the same of the installed folder; sorted by slug, then
// version.
std::vector<PluginListEntry> list_plugins(const PluginStore& store);

// Our own PATH, then the folders of the listed executables (each once,
// listing order), joined with ":". The system's programs come first, so a
// plugin never shadows one of them.
std::string build_plugin_path_env(const PluginStore& store, std::string_view system_path);

// <data>/appdata/plugins/<slug>.
std::filesystem::path plugin_data_dir(const PluginStore& store, std::string_view slug);
// MY_TOOL_BIN for my-tool.
std::string bin_env_var_name(std::string_view name);

std::vector<PluginDependency> plugin_dependencies(const PluginStore& store, std::string_view slug);

// A name a child's environment can carry, and none of those that let a
// value inject code into a loader, shell or interpreter: the one filter of
// a plugin's settings and of its manifest's sign-in variables.
bool is_usable_plugin_env_name(std::string_view name);
// `values` without the names that filter refuses.
EnvMap usable_plugin_env(EnvMap values);

struct PluginEnvSources {
    EnvMap auth_env;  // the manifest's auth "env", usable names only
    EnvMap saved;     // the store's values for the slug, usable names only
};
PluginEnvSources plugin_env_sources(const PluginStore& store, std::string_view slug);

}  // namespace orvo::qapp
