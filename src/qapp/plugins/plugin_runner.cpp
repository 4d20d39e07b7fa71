#include "qapp/plugins/plugin_runner.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/log.h"
#include "core/utf8.h"
#include "qapp/child_guard.h"
#include "qapp/shell_words.h"

namespace orvo::qapp {
namespace fs = std::filesystem;
namespace {

const core::Logger& runtime_log() {
    static const core::Logger logger("orvo_qapp::plugin_runtime");
    return logger;
}

constexpr std::string_view kBareInheritance[] = {"PATH", "HOME", "LANG", "TMPDIR"};

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string path_text(const fs::path& p) { return core::to_utf8_lossy(p.string()); }

// Our allow-listed variables without the blocked ones, narrowed by the
// plugin's permissions (from its manifest, read once by the caller) when
// they are enforced. Taken as known now, never waiting for the login
// shell's PATH: a plugin's PATH is composed from the process's own below and
// its program is an absolute path, so that wait would give the plugin
// nothing and cost a hook its dispatch limit.
std::vector<std::pair<std::string, std::string>> inherited_env(const PluginRunner& runner,
                                                               const std::optional<PluginManifest>& manifest) {
    std::span<const std::string_view> names = core::default_env_allowlist();
    std::optional<PluginPermissions> permissions;
    if (runner.enforce_permissions) {
        if (!manifest)
            names = kBareInheritance;
        else
            permissions = manifest->permissions;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, value] : core::allowlisted_known_environment(names)) {
        if (core::is_blocked_env_name(name)) continue;
        if (permissions && !permissions->env_allow.empty() && !listed(permissions->env_allow, name)) continue;
        if (permissions && listed(permissions->env_deny, name)) continue;
        out.emplace_back(name, value);
    }
    return out;
}

// Creates the data folder private to the plugin's user; an existing one is
// narrowed to 0700 as well.
void ensure_data_dir(const std::string& slug, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) runtime_log().warn("failed to create plugin data directory", {{"plugin", slug}, {"error", ec.message()}});
}

}  // namespace

PluginRunner plugin_runner_new(std::string slug, fs::path executable, PluginStoreHandle store) {
    PluginRunner runner;
    runner.slug = std::move(slug);
    runner.executable = std::move(executable);
    runner.store = std::move(store);
    return runner;
}

PluginRunner add_runner_env(PluginRunner runner, std::string name, std::string value) {
    runner.extra_env.emplace_back(std::move(name), std::move(value));
    return runner;
}

std::chrono::milliseconds effective_plugin_timeout(const PluginRunner& runner, std::chrono::milliseconds requested) {
    if (!runner.enforce_permissions) return requested;
    std::chrono::milliseconds cap = kDefaultPluginTimeoutCap;
    if (auto m = runner.store ? find_plugin(*runner.store, runner.slug) : std::nullopt; m && m->permissions) {
        const auto secs = std::min<std::uint64_t>(m->permissions->max_timeout_seconds, 1ull << 40);
        cap = std::chrono::seconds(static_cast<std::int64_t>(secs));
    }
    return std::min(requested, cap);
}

std::vector<std::pair<std::string, std::string>> build_plugin_env(const PluginRunner& runner) {
    std::vector<std::pair<std::string, std::string>> env;
    // The manifest is read once for the sign-in variables, the permissions
    // and the dependencies.
    const std::optional<PluginManifest> manifest =
        runner.store ? find_plugin(*runner.store, runner.slug) : std::nullopt;
    PluginEnvSources sources;
    if (manifest && manifest->auth) sources.auth_env = usable_plugin_env(manifest->auth->env);
    if (runner.store) sources.saved = usable_plugin_env(runner.store->env_overrides(runner.slug));
    for (const auto& pair : sources.auth_env) env.push_back(pair);
    for (auto& pair : inherited_env(runner, manifest)) env.push_back(std::move(pair));
    env.emplace_back(bin_env_var_name(runner.slug), path_text(runner.executable));
    if (runner.store && is_plain_plugin_name(runner.slug)) {
        const fs::path data = plugin_data_dir(*runner.store, runner.slug);
        ensure_data_dir(runner.slug, data);
        env.emplace_back("ORVO_DATA_DIR", path_text(data));
    }
    if (runner.dependency_bins && runner.store && manifest) {
        for (const auto& dep : manifest->dependencies) {
            if (auto exe = find_plugin_version(*runner.store, dep.name, dep.version))
                env.emplace_back(bin_env_var_name(dep.name), path_text(*exe));
        }
    }
    const char* system_path = std::getenv("PATH");
    if (runner.store) env.emplace_back("PATH", build_plugin_path_env(*runner.store, system_path ? system_path : ""));
    for (const auto& [name, value] : sources.saved)
        if (!value.empty()) env.emplace_back(name, value);
    if (runner.inherit_home) {
        if (const char* home = std::getenv("HOME"); home && core::is_valid_utf8(home)) env.emplace_back("HOME", home);
    }
    if (runner.env_map)
        for (const auto& pair : *runner.env_map) env.push_back(pair);
    for (const auto& pair : runner.extra_env) env.push_back(pair);
    return env;
}

core::ProcessOptions build_plugin_command(const PluginRunner& runner, std::vector<std::string> args) {
    core::ProcessOptions opts;
    // A relative path would be looked up on PATH: only an absolute one runs.
    if (runner.executable.is_absolute()) opts.program = runner.executable;
    opts.args = std::move(args);
    std::map<std::string, std::string> env;
    for (auto& [name, value] : build_plugin_env(runner)) env.insert_or_assign(std::move(name), std::move(value));
    opts.env = std::move(env);
    if (runner.store && is_plain_plugin_name(runner.slug))
        opts.cwd = plugin_data_dir(*runner.store, runner.slug);
    else
        opts.program.clear();
    opts.max_output_bytes = kPluginOutputCap;
    // Held by the guard while it runs, so the shutdown ends it too.
    opts.on_spawned = register_plugin_child;
    opts.on_exited = unregister_plugin_child;
    return opts;
}

core::ProcessOptions build_plugin_command_line(const PluginRunner& runner, std::string_view line) {
    return build_plugin_command(runner, split_plugin_command(line));
}

std::string exit_text(const core::ProcessResult& result) {
    if (result.exit_code) return "exit status: " + std::to_string(*result.exit_code);
    const int sig = result.term_signal;
    const char* abbrev = sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + " (SIG" + std::string(abbrev ? abbrev : "UNKNOWN") + ")";
}

}  // namespace orvo::qapp
