#include "qapp/plugins/plugin_store.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <system_error>

#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_log.h"

namespace orvo::qapp {
namespace fs = std::filesystem;
namespace {

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<PluginManifest> read_manifest_file(const fs::path& file) {
    auto text = core::read_file(file);
    if (!text) return std::nullopt;
    auto m = read_plugin_manifest(*text);
    if (!m) return std::nullopt;
    return std::move(*m);
}

// The version of a version folder's name.
std::optional<core::SemVer> folder_version(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    if (!core::is_valid_utf8(name)) return std::nullopt;
    return core::parse_semver(name);
}

std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
    return out;
}

bool quarantined(const fs::path& version_dir) { return exists_no_follow(version_dir / ".quarantined"); }

std::string file_name_for_platform(const PluginManifest& m) {
    auto it = m.platforms.find(std::string(current_platform_key()));
    return it != m.platforms.end() ? it->second.binary_name : m.slug;
}

struct FlatPlugin {
    core::SemVer version;
    fs::path executable;
};

std::optional<FlatPlugin> resolve_flat_plugin(const fs::path& dir, const fs::path& manifest_file) {
    auto m = read_manifest_file(manifest_file);
    if (!m) return std::nullopt;
    auto version = core::parse_semver(m->version);
    if (!version) return std::nullopt;
    for (const auto& e : entries_of(dir)) {
        std::error_code ec;
        if (e.is_directory(ec) && folder_version(e)) return std::nullopt;
    }
    const std::string name = file_name_for_platform(*m);
    if (is_plain_plugin_name(name)) {
        for (const fs::path& p : {dir / name, dir / "target" / "release" / name, dir / "target" / "debug" / name}) {
            if (is_file(p)) return FlatPlugin{*version, p};
        }
    }
    if (auto exe = find_executable_in_dir(dir)) return FlatPlugin{*version, *exe};
    plugin_log().debug("flat plugin found but no binary for platform " + std::string(current_platform_key()),
                       {{"slug", m->slug}, {"dir", dir.string()}});
    return std::nullopt;
}

bool ends_with_ci(const std::string& lower, std::string_view suffix) {
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void scan_plugins_dir(const fs::path& dir, const std::string& source, std::vector<PluginListEntry>& out,
                      std::set<std::pair<std::string, std::string>>& seen) {
    for (const auto& plugin : entries_of(dir)) {
        std::error_code ec;
        if (!plugin.is_directory(ec)) continue;
        const std::string slug = plugin.path().filename().string();
        if (!core::is_valid_utf8(slug)) continue;
        auto add = [&](core::SemVer v, fs::path exe) {
            if (seen.emplace(slug, core::to_string(v)).second)
                out.push_back(PluginListEntry{slug, std::move(exe), std::move(v), source});
        };
        const fs::path manifest = plugin.path() / "plugin.json";
        if (is_file(manifest)) {
            if (auto flat = resolve_flat_plugin(plugin.path(), manifest)) {
                add(std::move(flat->version), std::move(flat->executable));
                continue;
            }
        }
        for (const auto& version_dir : entries_of(plugin.path())) {
            if (!version_dir.is_directory(ec)) continue;
            auto v = folder_version(version_dir);
            if (!v || quarantined(version_dir.path())) continue;
            if (auto exe = find_executable_in_dir(version_dir.path())) add(std::move(*v), std::move(*exe));
        }
    }
}

}  // namespace

void PluginStore::set_env_overrides(const std::string& slug, EnvMap values) {
    std::unique_lock lock(mu_);
    env_overrides_[slug] = std::move(values);
}

EnvMap PluginStore::env_overrides(const std::string& slug) const {
    std::shared_lock lock(mu_);
    auto it = env_overrides_.find(slug);
    return it == env_overrides_.end() ? EnvMap{} : it->second;
}

void PluginStore::set_auth_answer(const std::string& slug, AuthAnswer answer) {
    std::unique_lock lock(mu_);
    auth_[slug] = answer;
}

std::optional<bool> PluginStore::cached_auth(const std::string& slug, std::chrono::steady_clock::time_point now) const {
    std::shared_lock lock(mu_);
    auto it = auth_.find(slug);
    if (it == auth_.end() || (it->second.until && now >= *it->second.until)) return std::nullopt;
    return it->second.signed_in;
}

std::shared_ptr<std::mutex> PluginStore::install_lock(const std::string& slug) {
    std::lock_guard lock(installs_mu_);
    auto& cell = install_locks_[slug];
    if (!cell) cell = std::make_shared<std::mutex>();
    return cell;
}

void PluginStore::cache_manifest(const std::string& key, PluginManifest manifest) {
    std::lock_guard lock(installs_mu_);
    manifests_.insert_or_assign(key, std::move(manifest));
}

void PluginStore::forget_plugin(std::string_view slug) {
    {
        std::unique_lock lock(mu_);
        if (auto it = auth_.find(slug); it != auth_.end()) auth_.erase(it);
    }
    const std::string prefix = std::string(slug) + ":";
    std::lock_guard lock(installs_mu_);
    for (auto it = manifests_.lower_bound(prefix); it != manifests_.end() && it->first.starts_with(prefix);)
        it = manifests_.erase(it);
}

std::optional<PluginManifest> PluginStore::cached_manifest(const std::string& key) const {
    std::lock_guard lock(installs_mu_);
    auto it = manifests_.find(key);
    if (it == manifests_.end()) return std::nullopt;
    return it->second;
}

void PluginStore::append_log(std::string_view slug, std::string_view level, std::string_view phase,
                             std::string message) {
    constexpr std::size_t kCapacity = 1000, kTrim = 100;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    PluginLogEntry entry{std::string(slug), std::string(level), std::string(phase), std::move(message),
                         seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0};
    std::lock_guard lock(installs_mu_);
    if (log_.size() >= kCapacity) log_.erase(log_.begin(), log_.begin() + kTrim);
    log_.push_back(std::move(entry));
}

std::vector<PluginLogEntry> PluginStore::log_entries(std::string_view slug) const {
    std::lock_guard lock(installs_mu_);
    std::vector<PluginLogEntry> out;
    for (const auto& e : log_)
        if (e.plugin == slug) out.push_back(e);
    return out;
}

bool is_plain_plugin_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

std::optional<PluginManifest> find_plugin_in_dir(const fs::path& dir, std::string_view slug) {
    if (!is_plain_plugin_name(slug)) return std::nullopt;
    const fs::path p = dir / std::string(slug);
    if (!exists_no_follow(p)) return std::nullopt;
    if (is_file(p / "plugin.json")) return read_manifest_file(p / "plugin.json");
    std::optional<std::pair<core::SemVer, fs::path>> best;
    for (const auto& e : entries_of(p)) {
        std::error_code ec;
        if (!e.is_directory(ec) || quarantined(e.path())) continue;
        auto v = folder_version(e);
        if (!v) continue;
        if (!best || core::cmp_total(*v, best->first) > 0) best.emplace(std::move(*v), e.path());
    }
    if (!best) return std::nullopt;
    return read_manifest_file(best->second / "plugin.json");
}

std::optional<PluginManifest> find_plugin(const PluginStore& store, std::string_view slug) {
    if (auto m = find_plugin_in_dir(store.user_dir, slug)) return m;
    return find_plugin_in_dir(store.installed_dir, slug);
}

std::optional<fs::path> find_plugin_version_in_dir(const fs::path& dir, std::string_view name,
                                                   std::string_view requirement) {
    if (!is_plain_plugin_name(name)) return std::nullopt;
    const fs::path p = dir / std::string(name);
    if (!exists_no_follow(p)) return std::nullopt;
    std::optional<core::VersionRequirement> req;
    if (!requirement.empty() && requirement != "*") {
        req = core::parse_version_requirement(requirement);
        if (!req) return std::nullopt;
    }
    auto meets = [&](const core::SemVer& v) { return !req || core::satisfies(v, *req); };
    if (is_file(p / "plugin.json")) {
        auto flat = resolve_flat_plugin(p, p / "plugin.json");
        if (flat && meets(flat->version)) return flat->executable;
    }
    std::optional<std::pair<core::SemVer, fs::path>> best;
    for (const auto& e : entries_of(p)) {
        std::error_code ec;
        if (!e.is_directory(ec)) continue;
        auto v = folder_version(e);
        if (!v || !meets(*v) || quarantined(e.path())) continue;
        auto exe = find_executable_in_dir(e.path());
        if (!exe) continue;
        if (!best || core::cmp_total(*v, best->first) > 0) best.emplace(std::move(*v), std::move(*exe));
    }
    if (!best) return std::nullopt;
    return best->second;
}

std::optional<fs::path> find_plugin_version(const PluginStore& store, std::string_view name,
                                            std::string_view requirement) {
    if (auto exe = find_plugin_version_in_dir(store.user_dir, name, requirement)) return exe;
    return find_plugin_version_in_dir(store.installed_dir, name, requirement);
}

std::optional<fs::path> find_executable_in_dir(const fs::path& dir) {
    if (auto m = read_manifest_file(dir / "plugin.json")) {
        // The manifest names this platform's executable: no other file of
        // the folder stands in for it.
        auto it = m->platforms.find(std::string(current_platform_key()));
        if (it != m->platforms.end()) {
            if (is_plain_plugin_name(it->second.binary_name) && is_file(dir / it->second.binary_name))
                return dir / it->second.binary_name;
            return std::nullopt;
        }
    }
    for (const auto& e : entries_of(dir)) {
        const std::string name = e.path().filename().string();
        if (!core::is_valid_utf8(name) || name.starts_with('.') || !is_file(e.path())) continue;
        std::string lower = name;
        lower = core::ascii_lowercase(lower);
        if (lower == "plugin.json" || lower == "manifest.json" || lower == "signatures.json") continue;
        if (ends_with_ci(lower, ".md") || ends_with_ci(lower, ".json") || ends_with_ci(lower, ".txt")) continue;
        return e.path();
    }
    return std::nullopt;
}

std::vector<PluginListEntry> list_plugins(const PluginStore& store) {
    std::vector<PluginListEntry> out;
    std::set<std::pair<std::string, std::string>> seen;
    scan_plugins_dir(store.user_dir, "user", out, seen);
    scan_plugins_dir(store.installed_dir, "installed", out, seen);
    std::stable_sort(out.begin(), out.end(), [](const PluginListEntry& a, const PluginListEntry& b) {
        if (a.slug != b.slug) return a.slug < b.slug;
        return core::cmp_total(a.version, b.version) < 0;
    });
    return out;
}

std::string build_plugin_path_env(const PluginStore& store, std::string_view system_path) {
    std::vector<std::string> parts;
    if (!system_path.empty()) parts.emplace_back(system_path);
    std::set<std::string> seen;
    for (const auto& entry : list_plugins(store)) {
        std::string folder = core::to_utf8_lossy(entry.executable_path.parent_path().string());
        if (seen.insert(folder).second) parts.push_back(std::move(folder));
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ':';
        out += p;
    }
    return out;
}

fs::path plugin_data_dir(const PluginStore& store, std::string_view slug) {
    return store.data_dir / "appdata" / "plugins" / std::string(slug);
}

std::string bin_env_var_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-')
            out += '_';
        else
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out + "_BIN";
}

std::vector<PluginDependency> plugin_dependencies(const PluginStore& store, std::string_view slug) {
    auto m = find_plugin(store, slug);
    return m ? m->dependencies : std::vector<PluginDependency>{};
}

bool is_usable_plugin_env_name(std::string_view name) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return false;
    return !core::is_blocked_env_name(name);
}

EnvMap usable_plugin_env(EnvMap values) {
    std::erase_if(values, [](const auto& pair) { return !is_usable_plugin_env_name(pair.first); });
    return values;
}

PluginEnvSources plugin_env_sources(const PluginStore& store, std::string_view slug) {
    PluginEnvSources out;
    if (auto m = find_plugin(store, slug); m && m->auth) out.auth_env = usable_plugin_env(m->auth->env);
    out.saved = usable_plugin_env(store.env_overrides(std::string(slug)));
    return out;
}

}  // namespace orvo::qapp
