#include "qapp/plugins/plugin_removal.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "qapp/hooks/hook_registry.h"
#include "qapp/plugins/plugin_log.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {
namespace fs = std::filesystem;

namespace {

enum class Removed { Absent, Yes };

// The entry `slug` of `dir`, found by lstat. Its parent must resolve to the
// plugins folder itself before anything below it is deleted.
QappResult<Removed> remove_entry(const fs::path& dir, const std::string& slug) {
    const fs::path entry = dir / slug;
    std::error_code ec;
    const auto st = fs::symlink_status(entry, ec);
    if (ec || st.type() == fs::file_type::not_found) return Removed::Absent;
    const fs::path root = fs::canonical(dir, ec);
    if (ec) return Removed::Absent;
    const fs::path parent = fs::canonical(entry.parent_path(), ec);
    if (ec || parent != root) return Removed::Absent;
    fs::remove_all(entry, ec);
    if (ec) return std::unexpected(QappError::io_error(ec));
    return Removed::Yes;
}

}  // namespace

QappStatus remove_plugin(PluginStore& store, std::string_view slug, HookRegistry* hooks) {
    const std::string name(slug);
    if (!is_plain_plugin_name(name)) return std::unexpected(QappError::plugin_not_found(name));
    bool found = false;
    // A user copy already gone takes its hooks and remembered answers with
    // it, even when the installed copy then fails.
    auto forget = [&] {
        if (!found) return;
        if (hooks) hooks->unregister_app(name);
        store.forget_plugin(name);
    };
    for (const fs::path& dir : {store.user_dir, store.installed_dir}) {
        auto removed = remove_entry(dir, name);
        if (!removed) {
            forget();
            return std::unexpected(removed.error());
        }
        found = found || *removed == Removed::Yes;
    }
    if (!found) return std::unexpected(QappError::plugin_not_found(name));
    forget();
    plugin_log().info("removed plugin", {{"slug", name}});
    return {};
}

}  // namespace orvo::qapp
