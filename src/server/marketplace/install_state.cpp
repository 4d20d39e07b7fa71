#include "server/marketplace/install_state.h"

#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "db/artifact_queries.h"

namespace orvo::server {

namespace {

namespace fs = std::filesystem;

std::string name_text(const fs::path& p) {
    // Names that are not UTF-8 are compared as the bytes they are; no
    // marketplace slug can match one.
    return p.filename().string();
}

bool iequals_agent_md(const std::string& name) {
    static constexpr std::string_view want = "agent.md";
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

bool is_qapp_name(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "qapp";
}

// Whether the folder open as `dir` (closed here) holds an AGENT.md, its own
// entries looked at before any subfolder; notes a package file on the way.
// Every folder is read once (by device and inode), so a link back into the
// tree ends the walk; subfolders are opened from their parent's handle,
// never by their whole path again.
bool walk_for_agent(int dir, std::set<std::pair<dev_t, ino_t>>& seen, bool& has_qapp) {
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
        ::close(dir);
        return false;
    }
    const int listing = ::dup(dir);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        ::close(dir);
        return false;
    }
    std::vector<std::string> subfolders;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (iequals_agent_md(std::string(name))) {
            found = true;
            break;
        }
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat target {};
            folder = ::fstatat(dir, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (folder) {
            subfolders.emplace_back(name);
        } else if (is_qapp_name(name)) {
            has_qapp = true;
        }
    }
    ::closedir(d);
    for (std::size_t i = 0; !found && i < subfolders.size(); ++i) {
        const int sub = ::openat(dir, subfolders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) found = walk_for_agent(sub, seen, has_qapp);
    }
    ::close(dir);
    return found;
}

void list_names(const fs::path& folder, std::set<std::string, std::less<>>& into) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) into.insert(name_text(it->path()));
}

}  // namespace

bool folder_holds_agent(const fs::path& folder) {
    std::set<std::pair<dev_t, ino_t>> seen;
    bool has_qapp = false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    return walk_for_agent(fd, seen, has_qapp) || has_qapp;
}

LocalInstallState collect_local_install_state(const db::Store* store, std::optional<fs::path> data_dir) {
    LocalInstallState state;
    if (store)
        if (auto rows = db::list_available_artifact_updates(*store)) state.updates = std::move(*rows);
    if (!data_dir) {
        auto dir = config::resolve_data_dir();
        if (!dir) return state;
        data_dir = *dir;
    }
    for (const char* base : {"user", "orvo"}) {
        const fs::path root = *data_dir / base;
        std::error_code ec;
        fs::directory_iterator it(root / "agents", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = name_text(it->path());
            if (state.agents.contains(name)) continue;
            std::error_code kind;
            if (it->is_directory(kind) && folder_holds_agent(it->path())) state.agents.insert(std::move(name));
        }
        list_names(root / "skills", state.skills);
        list_names(root / "plugins", state.plugins);
    }
    return state;
}

void annotate_install_state(nlohmann::json& product, const LocalInstallState& state) {
    if (!product.is_object()) return;
    auto text = [&](const char* key, const char* fallback) -> std::string {
        auto it = product.find(key);
        return it != product.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const std::string slug = text("slug", "");
    const std::string type = text("type", "skill");
    const std::string id = text("id", "");
    if (slug.empty()) return;
    const auto& set = type == "plugin" ? state.plugins : type == "agent" ? state.agents : state.skills;
    if (!set.contains(slug)) return;
    product["installed"] = true;
    const std::string& key = id.empty() ? slug : id;
    for (const auto& row : state.updates) {
        if (row.artifact_id != key && row.artifact_id != slug) continue;
        product["updateAvailable"] = true;
        product["remoteVersion"] = row.remote_version;
        product["updateId"] = row.artifact_id;
        break;
    }
}

}  // namespace orvo::server
