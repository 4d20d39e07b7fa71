/*
 * Finds the installed agents, skills and plugins by listing folders, and remembers each listing
 * with a stamp so that unchanged folders are not listed again. A read refreshes the six kind
 * folders in turn; for skills and plugins the entry names are the result, while each agents entry
 * is also searched for agent files. An agent verdict is reused only while all folders behind it
 * keep their stamps. Stamps must be taken before listing, and those too recent are not relied on.
 * One mutex guards the whole cache state.
 */
#include "server/marketplace/install_state_cache.h"

#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::server {

namespace {

namespace fs = std::filesystem;

// Folds only ASCII letters, so the result does not depend on the locale: "Agent.MD" matches,
// "agent.md.bak" fails on its length.
bool iequals_agent_md(std::string_view name) {
    static constexpr std::string_view want = "agent.md";
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Looks at the last dot only and is case-sensitive: "a.b.qapp" fits, while ".qapp" (nothing before
// the dot) and "a.QAPP" do not.
bool is_qapp_name(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "qapp";
}


// Reads the folder open as `dir` (closed here): its own entries first, an
// AGENT.md ending the look, then its subfolders opened from its handle.
// Every folder is read once (by device and inode), so a link back into the
// tree ends the walk. Each folder read is stamped before its entries are
// listed, so a change made while listing shows as a moved stamp later.
bool walk_for_agent(int dir, const std::string& path, std::set<std::pair<dev_t, ino_t>>& seen, bool& has_qapp,
                    AgentFolderScan& scan, const timespec& trusted_before) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        scan.complete = false;
        ::close(dir);
        return false;
    }
    // A folder met before adds nothing new, so it counts as "not found" without making the scan
    // incomplete.
    if (!seen.insert({st.st_dev, st.st_ino}).second) {
        ::close(dir);
        return false;
    }
    const FolderStamp stamp = core::file_stamp_of(st);
    // The walk goes on with a stamp that is too recent; the verdict is still good for this read
    // but will not be reused.
    if (!stamp.settled_before(trusted_before)) scan.complete = false;
    scan.read.emplace_back(path, stamp);
    // closedir() closes the descriptor it was given, so the listing gets a duplicate and `dir`
    // stays open for the fstatat and openat calls below.
    const int listing = ::dup(dir);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        scan.complete = false;
        ::close(dir);
        return false;
    }
    std::vector<std::string> subfolders;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (iequals_agent_md(name)) {
            found = true;
            break;
        }
        // The entry type spares a stat in the common case. Links and filesystems that report no
        // type need one, and flag 0 makes it follow the link to its target.
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat target {};
            folder = ::fstatat(dir, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            // A link to nothing may point at a folder later without this
            // folder changing.
            if (e->d_type == DT_LNK && !folder) scan.complete = false;
        }
        if (folder) {
            subfolders.emplace_back(name);
        } else if (is_qapp_name(name)) {
            // Unlike an AGENT.md this does not end the walk. The flag is shared by all levels and
            // is weighed by scan_agent_folder at the end.
            has_qapp = true;
        }
    }
    ::closedir(d);
    for (std::size_t i = 0; !found && i < subfolders.size(); ++i) {
        const int sub = ::openat(dir, subfolders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // One subfolder that cannot be opened does not hide an agent in its siblings, but the
        // verdict may then be wrong later, so it is not kept.
        if (sub < 0) {
            scan.complete = false;
            continue;
        }
        found = walk_for_agent(sub, path + "/" + subfolders[i], seen, has_qapp, scan, trusted_before);
    }
    ::close(dir);
    return found;
}

// Whether every folder the scan read still has the stamp it had.
bool still_holds(int parent, const AgentFolderScan& scan) {
    if (!scan.complete) return false;
    for (const auto& [path, stamp] : scan.read) {
        // Adding, removing or renaming an entry moves its folder's modification time, so comparing
        // the folders alone is enough to notice a new or vanished agent file.
        if (core::file_stamp_at(parent, path.c_str()) != stamp) return false;
    }
    return true;
}

// Goes through total nanoseconds so that the borrow between the fields works itself out: 10 s
// minus 1500 ms is 8,500,000,000 ns, giving 8 s and 500,000,000 ns.
timespec minus(timespec t, std::chrono::milliseconds d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    long long total = static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec - ns;
    return {static_cast<time_t>(total / 1'000'000'000LL), static_cast<long>(total % 1'000'000'000LL)};
}

}  // namespace

AgentFolderScan scan_agent_folder(int parent, const std::string& name, timespec trusted_before) {
    AgentFolderScan scan;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (or not one we may open): nothing to stamp, so it is
        // looked at again next time.
        scan.complete = false;
        return scan;
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    bool has_qapp = false;
    // The walk must stand left of the ||, since it is what sets has_qapp. It also closes fd on
    // every path.
    scan.holds_agent = walk_for_agent(fd, name, seen, has_qapp, scan, trusted_before) || has_qapp;
    return scan;
}

// Brings one kind folder's names up to date. A folder that is absent or cannot be read is reset to
// empty, which also drops its agent verdicts.
void InstallStateCache::refresh(const fs::path& folder, KindFolder& kind, timespec trusted_before) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        kind = KindFolder{};
        return;
    }
    const FolderStamp stamp = core::file_stamp_of(st);
    // An equal stamp vouches for the list of names only. Changes deeper inside an agent do not
    // show here and are checked by still_holds.
    if (kind.stamp && *kind.stamp == stamp) {
        ::close(fd);
        return;
    }
    // On success the stream owns fd and closedir() closes it; only the failure branch has to close
    // it by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        kind = KindFolder{};
        return;
    }
    ++folders_read_;
    std::set<std::string, std::less<>> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace(name);
    }
    ::closedir(d);
    kind.names.assign(names.begin(), names.end());
    // With no stamp kept, the next refresh cannot match and lists the folder again; the names just
    // read are used meanwhile.
    kind.stamp = stamp.settled_before(trusted_before) ? std::optional(stamp) : std::nullopt;
    // Verdicts of entries that are gone are dropped, so the map does not grow with every agent
    // ever installed.
    std::erase_if(kind.agents, [&](const auto& entry) { return !names.contains(entry.first); });
}

InstalledFolders InstallStateCache::read(const fs::path& data_dir) {
    // Held for the whole read, disk access included, so concurrent callers wait and then profit
    // from the refreshed stamps.
    std::lock_guard lock(mutex_);
    // The keys in kinds_ are relative ("user/agents"), so entries of another data directory would
    // be mistaken for this one's.
    if (data_dir != data_dir_) {
        kinds_.clear();
        data_dir_ = data_dir;
    }
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With the default two seconds and a clock at 100.5 s the limit is 98.5 s: a folder changed at
    // 99 s is read again next time.
    const timespec trusted_before = minus(now, settle_);
    InstalledFolders out;
    // "user" must come before "orvo", because the agents loop below skips names already found. A
    // user folder that holds no agent does not hide a bundled one.
    for (const char* base : {"user", "orvo"}) {
        for (const char* name : {"agents", "skills", "plugins"}) {
            const std::string key = std::string(base) + "/" + name;
            KindFolder& kind = kinds_[key];
            const fs::path folder = data_dir / key;
            refresh(folder, kind, trusted_before);
            if (std::string_view(name) == "skills") {
                out.skills.insert(kind.names.begin(), kind.names.end());
            } else if (std::string_view(name) == "plugins") {
                out.plugins.insert(kind.names.begin(), kind.names.end());
            } else if (!kind.names.empty()) {
                const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (parent < 0) continue;
                for (const auto& entry : kind.names) {
                    // The user's own agent of a name hides the bundled one.
                    if (out.agents.contains(entry)) continue;
                    auto it = kind.agents.find(entry);
                    // Scans again when the entry is new, its last scan was incomplete or a stamp
                    // moved; otherwise the stored verdict stands without listing a folder.
                    if (it == kind.agents.end() || !still_holds(parent, it->second)) {
                        AgentFolderScan scan = scan_agent_folder(parent, entry, trusted_before);
                        folders_read_ += scan.read.size();
                        it = kind.agents.insert_or_assign(entry, std::move(scan)).first;
                    }
                    if (it->second.holds_agent) out.agents.insert(entry);
                }
                ::close(parent);
            }
        }
    }
    return out;
}

// Takes the same mutex as read(), so it waits for a running read and never sees a half-made count.
std::size_t InstallStateCache::folders_read() {
    std::lock_guard lock(mutex_);
    return folders_read_;
}

}  // namespace orvo::server
