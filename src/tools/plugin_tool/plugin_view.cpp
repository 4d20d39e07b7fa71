#include "tools/plugin_tool/plugin_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "core/file_stamp.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::tools::plugin {
namespace {

namespace fs = std::filesystem;

std::optional<core::FileStamp> stamp_of(const std::string& path) { return core::file_stamp_at(AT_FDCWD, path.c_str()); }

using WatchList = std::vector<PluginViewCache::Watched>;

// Stamps the watched paths again, each from its folder: the folders are
// opened once per run of paths sharing one, so most lookups are short.
bool unchanged(const WatchList& watched) {
    std::string open_base;
    int fd = -1;
    bool same = true;
    for (const auto& w : watched) {
        const std::string_view base(w.path.data(), w.base);
        if (fd < 0 || base != open_base) {
            if (fd >= 0) ::close(fd);
            open_base = base;
            fd = ::open(open_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        const auto now = fd < 0 ? stamp_of(w.path) : core::file_stamp_at(fd, w.path.c_str() + w.base + 1);
        if (now != w.stamp) {
            same = false;
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    return same;
}

// The names of the sub-folders of `dir` (links followed), "." and ".." left out.
std::vector<std::string> subfolders(const std::string& dir) {
    std::vector<std::string> out;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return out;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) out.push_back(name);
    }
    ::closedir(listing);
    return out;
}

// Records what the build reads. A folder's stamp changes when an entry is
// added, removed or renamed in it, so a missing file is covered by its
// folder; a file present is stamped itself, for edits in place.
//
// File times have a coarse grain: a file written twice within one tick
// keeps its time. A path modified in the last seconds makes the watch
// "recent", and a recent view is built again on the next call, so such a
// second write is never missed.
class Watch {
public:
    explicit Watch(WatchList& out) : out_(out), recent_after_(static_cast<long long>(std::time(nullptr)) - 2) {}

    // Stamps `path` once, later from the folder of its first `base`
    // bytes (its parent by default); returns whether it is a folder.
    bool add(const std::string& path, std::size_t base = std::string::npos) {
        if (!seen_.insert(path).second) return false;
        if (base == std::string::npos) base = path.rfind('/');
        if (base == std::string::npos) base = 0;
        auto stamp = stamp_of(path);
        if (stamp && stamp->modified.tv_sec >= recent_after_) recent_ = true;
        const bool dir = stamp && stamp->is_directory();
        out_.push_back({path, base, std::move(stamp)});
        return dir;
    }

    // A skills folder: itself, and per service its SKILL.md, or the
    // service folder while it has none.
    void skills(const std::string& dir) {
        if (!add(dir)) return;
        for (const auto& name : subfolders(dir)) {
            const std::string folder = dir + "/" + name;
            if (!stamp_of(folder + "/SKILL.md"))
                add(folder, dir.size());
            else
                add(folder + "/SKILL.md", dir.size());
        }
    }

    // A plugin or version folder: its manifest, the build output folders
    // an executable may sit in, and the skills folders beside them.
    void plugin_folder(const std::string& dir) {
        if (!add(dir)) return;
        add(dir + "/plugin.json");
        skills(dir + "/skills");
        if (add(dir + "/target")) {
            add(dir + "/target/skills");
            for (const char* build : {"/target/release", "/target/debug"})
                if (add(dir + build)) skills(dir + build + "/skills");
        }
    }

    bool recent() const { return recent_; }

private:
    WatchList& out_;
    std::set<std::string> seen_;
    long long recent_after_;
    bool recent_ = false;
};

void watch_folders(const qapp::PluginStore& store, Watch& watch) {
    for (const fs::path& root : {store.user_dir, store.installed_dir}) {
        const std::string dir = root.string();
        if (!watch.add(dir)) continue;
        watch.skills(dir + "/skills");
        for (const auto& slug : subfolders(dir)) {
            const std::string plugin = dir + "/" + slug;
            watch.plugin_folder(plugin);
            for (const auto& version : subfolders(plugin))
                if (version != "skills" && version != "target") watch.plugin_folder(plugin + "/" + version);
        }
    }
}

std::shared_ptr<const PluginView> build_view(const qapp::PluginStore& store, Watch& watch) {
    auto view = std::make_shared<PluginView>();
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : qapp::list_plugins(store)) {
        if (!seen.insert(entry.slug).second) continue;
        PluginView::Plugin p{entry.slug, qapp::find_plugin(store, entry.slug), list_service_skills(store, entry.slug)};
        // A skills folder further up than the plugin folders is stamped now.
        if (auto dir = plugin_skills_dir(store, entry.slug)) watch.skills(dir->string());
        view->plugins.push_back(std::move(p));
    }
    return view;
}

}  // namespace

std::shared_ptr<PluginViewCache> make_plugin_view_cache() { return std::make_shared<PluginViewCache>(); }

std::shared_ptr<const PluginView> PluginViewCache::get(const qapp::PluginStore& store) {
    std::lock_guard lock(mu_);
    if (view_ && store_ == &store && !recent_ && unchanged(watched_)) return view_;
    // Stamped before reading, so a change made while the view is built is
    // seen by the next call.
    WatchList watched;
    Watch watch(watched);
    watch_folders(store, watch);
    view_ = build_view(store, watch);
    watched_ = std::move(watched);
    recent_ = watch.recent();
    store_ = &store;
    return view_;
}

}  // namespace orvo::tools::plugin
