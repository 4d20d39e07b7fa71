/*
 * Brings the plugins up at program start: creates the store, finishes or clears interrupted
 * package installs, loads stored settings into memory, registers hooks and then follows changes on
 * disk. The steps meet in the shared store and in the plugin folders, which are listed afresh by
 * each step. Interrupted installs should be dealt with first, because settings and hooks are given
 * to the plugins found at that moment. After start-up, the watcher keeps the hook registry in step
 * through the same registration used for the first pass.
 */
#include "qapp/plugins/plugins_startup.h"

#include <set>
#include <string>
#include <system_error>

#include "core/fs.h"
#include "core/process.h"
#include "core/utf8.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/plugins/plugin_hooks.h"
#include "qapp/plugins/plugin_install.h"
#include "qapp/plugins/plugin_log.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

PluginStoreHandle start_plugin_store(const fs::path& data_dir, const std::string& api_url) {
    std::shared_ptr<SigningKeyCache> keys;
    // An empty URL leaves the key cache null; the store still works, but a check that needs the
    // key fails.
    if (!api_url.empty()) keys = std::make_shared<SigningKeyCache>(api_url, std::chrono::hours(24));
    return std::make_shared<PluginStore>(data_dir / "user" / "plugins", data_dir / "orvo" / "plugins", data_dir,
                                         std::move(keys));
}

namespace {

struct PendingStaging {
    fs::path plugin_folder;
    std::string plugin;
    std::string version;
};

// Returns a finished list, so callers may add or remove folders while going through it. A missing
// or unreadable folder gives an empty list, and a link to a directory counts as one.
std::vector<fs::directory_entry> folders_in(const fs::path& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A failed increment ends the walk and keeps what was gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.push_back(*it);
    }
    return out;
}

// Beside <version>.staging while its install is resumed.
constexpr char kResumeMark[] = ".resuming";

// Looks at the entry itself, so a dangling link counts as present. An error counts as absent.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool exists_following(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Settles one leftover staging folder. The tests run from the cheapest outcome to the costliest:
// already installed, nothing to resume from, resumed once before, and only then a new install from
// the kept package.
void resume_one(PluginStore& store, const PendingStaging& p) {
    const fs::path staging = p.plugin_folder / (p.version + ".staging");
    core::LogFields which = {{"plugin", p.plugin}, {"version", p.version}};
    std::error_code ignored;
    // The installed version wins, and the staging folder beside it is just a leftover.
    if (exists_following(p.plugin_folder / p.version)) {
        fs::remove_all(staging, ignored);
        plugin_log().info("startup: removed stale .staging (version already installed)", which);
        return;
    }
    // For version 1.2.0 the staging folder is 1.2.0.staging and the package 1.2.0.qapp, side by
    // side in the plugin's folder.
    const fs::path package = p.plugin_folder / (p.version + ".qapp");
    if (!exists_following(package)) {
        fs::remove_all(staging, ignored);
        plugin_log().warn("startup: removed orphaned .staging with no retained .qapp to resume from", which);
        return;
    }
    // One resume only: the mark made before it still there means that one
    // ended without finishing (a crash during it); the install is dropped.
    const fs::path mark = p.plugin_folder / (p.version + kResumeMark);
    if (exists_no_follow(mark)) {
        fs::remove_all(staging, ignored);
        fs::remove(package, ignored);
        fs::remove(mark, ignored);
        fs::remove(p.plugin_folder, ignored);  // only when nothing is left in it
        plugin_log().warn("startup: dropped an interrupted .qapp install whose resume did not finish", which);
        return;
    }
    auto bytes = core::read_file(package);
    // Returns before the mark is written, so an unreadable package does not use up its one resume
    // and is tried again at the next start.
    if (!bytes) {
        plugin_log().warn("startup: could not read retained .qapp to resume install",
                          {{"plugin", p.plugin}, {"version", p.version}, {"error", bytes.error().message()}});
        return;
    }
    // Must be on disk before the install begins, or a crash during it would leave no trace and the
    // same package would be resumed at each start. Failing to write it is logged but does not hold
    // up the install.
    if (auto marked = core::write_file_atomic(mark, "", 0600); !marked)
        plugin_log().warn("startup: could not mark the resume of an interrupted .qapp install",
                          {{"plugin", p.plugin}, {"version", p.version}, {"error", marked.error().message()}});
    // A failed install removes its staging folder and package: nothing is
    // resumed again at the next start.
    auto installed = install_plugin_package(store, p.plugin, p.version, *bytes);
    // Taken away after success and failure alike, so a mark normally outlives this call only if
    // the program ended during the install.
    fs::remove(mark, ignored);
    fs::remove(p.plugin_folder, ignored);  // only when nothing is left in it
    if (installed)
        plugin_log().info("startup: resumed interrupted .qapp install", which);
    else
        plugin_log().warn("startup: failed to resume interrupted .qapp install",
                          {{"plugin", p.plugin}, {"version", p.version}, {"error", installed.error().display()}});
}

}  // namespace

void start_resumed_installs(PluginStore& store) {
    // All leftovers are collected before the first is handled, since resuming creates and deletes
    // folders in the tree being walked.
    std::vector<PendingStaging> pending;
    for (const fs::path& dir : {store.installed_dir, store.user_dir}) {
        for (const auto& plugin : folders_in(dir)) {
            for (const auto& entry : folders_in(plugin.path())) {
                const std::string name = entry.path().filename().string();
                // A folder named just ".staging" has no version in front and is skipped. From
                // "1.2.0.staging", 13 characters, the last 8 are cut to leave "1.2.0".
                if (!name.ends_with(".staging") || name.size() == std::string_view(".staging").size()) continue;
                pending.push_back({plugin.path(), core::to_utf8_lossy(plugin.path().filename().string()),
                                   name.substr(0, name.size() - std::string_view(".staging").size())});
            }
        }
    }
    for (const auto& p : pending) resume_one(store, p);
}

std::size_t start_plugin_settings(PluginStore& store, const PluginSettingsReader& read, const SecretOpener& open) {
    std::size_t count = 0;
    std::set<std::string> done;
    for (const auto& entry : list_plugins(store)) {
        // The listing has one entry per version, but settings belong to the slug, so they are read
        // once for it.
        if (!done.insert(entry.slug).second) continue;
        auto rows = read(entry.slug);
        // Skips to the next plugin without touching the store, leaving the values it already
        // holds.
        if (!rows) continue;
        EnvMap values;
        for (auto& row : *rows) {
            // Tested before the name, so an empty value under an unusable name is dropped without
            // a warning.
            if (row.value.empty()) continue;
            if (!is_usable_plugin_env_name(row.key)) {
                // The refused key may hold invalid UTF-8, so it is made printable for the log; its
                // value is not logged.
                plugin_log().warn("stored plugin setting names no usable variable, left out",
                                  {{"plugin", entry.slug}, {"key", core::to_utf8_lossy(row.key)}});
                continue;
            }
            if (!row.sealed) {
                // When a key occurs twice, the later non-empty row wins.
                values[row.key] = std::move(row.value);
                continue;
            }
            auto plain = open(row.value);
            // One value that does not open costs that variable alone; the plugin's other rows are
            // still used.
            if (!plain) {
                plugin_log().warn("stored plugin setting could not be unsealed, left out",
                                  {{"plugin", entry.slug}, {"key", row.key}, {"error", plain.error()}});
                continue;
            }
            // A sealed value can turn out empty once opened, and is then left out like an empty
            // plain one.
            if (!plain->empty()) values[row.key] = std::move(*plain);
        }
        // With no usable value left, the store is not called and the plugin is not counted.
        if (values.empty()) continue;
        store.set_env_overrides(entry.slug, std::move(values));
        ++count;
    }
    return count;
}

std::size_t start_plugin_hooks(const PluginStoreHandle& store, HookRegistry& registry) {
    if (!store) return 0;
    std::size_t count = 0;
    // Several versions of a plugin share one registration: without this set, a slug with three
    // listed versions would be registered and counted three times.
    std::set<std::string> done;
    for (const auto& entry : list_plugins(*store))
        if (done.insert(entry.slug).second) count += register_found_plugin(store, entry.slug, registry);
    return count;
}

// Needs a non-null store, which it dereferences at once. Manifest and executable are looked up
// separately, and both must be found; if either is missing, the plugin's earlier hooks are
// unregistered here so none keeps pointing at a plugin that cannot run.
std::size_t register_found_plugin(const PluginStoreHandle& store, const std::string& slug, HookRegistry& registry) {
    auto manifest = find_plugin(*store, slug);
    auto executable = find_plugin_version(*store, slug, "*");
    if (!manifest || !executable) {
        registry.unregister_app(slug);
        return 0;
    }
    return register_plugin_hooks(*manifest, slug, *executable, registry, store);
}

std::unique_ptr<PluginWatcher> start_plugin_watcher(const PluginStoreHandle& store, HookRegistryHandle registry,
                                                    PluginChangeNotifier notify) {
    // The lambda runs on the watcher's thread, so the registry and the notifier must accept calls
    // from there. It holds its own handles to both store and registry, keeping them alive as long
    // as the watcher. A null store gives a null watcher.
    return PluginWatcher::start(
        store, [store, registry = std::move(registry), notify = std::move(notify)](const PluginChange& change) {
            // The registry is brought up to date before the notifier runs, so whoever is told sees
            // the new hooks. Without a registry the change is still passed on.
            if (registry) {
                if (change.kind == PluginChange::Kind::Removed)
                    registry->unregister_app(change.slug);
                else
                    register_found_plugin(store, change.slug, *registry);
            }
            if (notify) notify(change.slug, plugin_change_action(change.kind));
        });
}

}  // namespace orvo::qapp
