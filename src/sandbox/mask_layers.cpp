#include "sandbox/mask_layers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/env.h"
#include "core/fs.h"
#include "core/process_folder.h"
#include "sandbox/folder_changes.h"
#include "sandbox/paths.h"

namespace orvo::sandbox {

namespace {

namespace fs = std::filesystem;

std::string key_of(const std::string& folder, const std::vector<MaskedName>& names) {
    std::string key = folder;
    for (const auto& n : names) {
        key += '\0';
        key += static_cast<char>('0' + static_cast<int>(n.kind));
        key += n.name;
    }
    return key;
}

// A whiteout: the overlay shows no entry of that name from the layers below.
bool make_whiteout(const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0000, makedev(0, 0)) == 0; }

bool make_empty_file(const std::string& path) { return !core::write_new_file(path, "", 0444).has_value(); }

// An empty folder that hides the folders of that name below it. The mark is
// the one an overlay mounted in a user namespace reads (bubblewrap mounts
// there); where the file system keeps no such attribute, none is made.
bool make_opaque_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0555) != 0) return false;
    if (::setxattr(path.c_str(), "user.overlay.opaque", "y", 1, 0) == 0) return true;
    (void)::rmdir(path.c_str());
    return false;
}

// Gives the folder and every folder below it the owner's full access: a
// layer folder carries the covered folder's mode (0555 say), under which
// its entries cannot be removed. Links are left alone. False when a folder
// there could not be opened up.
bool open_for_removal(const fs::path& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    bool ok = true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) ok = open_for_removal(entry.path()) && ok;
    return ok && !ec;
}

// Removes a folder of layers or one layer. False when something stays.
bool remove_layers(const fs::path& folder) {
    const bool opened = open_for_removal(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return opened && !ec;
}

bool is_one_entry(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A relative path of entries ("a", "a/b"): no empty, "." or ".." part.
bool is_entry_path(std::string_view path) {
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = path.find('/', at);
        if (!is_one_entry(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at)))
            return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

}  // namespace

fs::path MaskLayers::default_parent() {
    if (auto runtime = core::env::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        struct stat st;
        if (::lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0)
            return *runtime;
    }
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

std::unique_ptr<MaskLayers> MaskLayers::create(const fs::path& parent) {
    // An ended process's layers carry modes a plain removal cannot undo.
    auto base = core::make_process_folder(parent, "orvo-masks-", [](const fs::path& p) { (void)remove_layers(p); });
    if (!base) return nullptr;
    return std::unique_ptr<MaskLayers>(new MaskLayers(*base));
}

MaskLayers::MaskLayers(fs::path base) : base_(std::move(base)), changes_(FolderChanges::open()) {}

MaskLayers::~MaskLayers() {
    // What stays is removed by a later start's sweep.
    (void)remove_layers(base_);
}

bool MaskLayers::unchanged(const Made& made) {
    for (const auto& e : made.entries) {
        struct stat st;
        if (::lstat(e.path.c_str(), &st) != 0 || st.st_ino != e.inode || st.st_ctim.tv_sec != e.changed.tv_sec ||
            st.st_ctim.tv_nsec != e.changed.tv_nsec)
            return false;
    }
    return true;
}

std::optional<MaskLayers::Made> MaskLayers::make(const std::string& folder, const std::vector<MaskedName>& names) {
    const std::string dir = (base_ / std::to_string(next_++)).string();
    struct stat folder_st;
    if (::stat(folder.c_str(), &folder_st) != 0) return std::nullopt;
    if (::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
    Made made;
    made.layer.path = dir;
    bool ok = true;
    // The folders on the way to nested names, made as they are first met;
    // their modes are set once their entries are in.
    std::vector<std::pair<std::string, mode_t>> inner;
    const auto make_folders_to = [&](const std::string& name) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string rel = name.substr(0, slash);
            const std::string path = dir + "/" + rel;
            if (std::any_of(inner.begin(), inner.end(), [&](const auto& f) { return f.first == path; })) continue;
            struct stat st;
            if (::lstat((folder + "/" + rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
            if (::mkdir(path.c_str(), 0700) != 0) return false;
            inner.emplace_back(path, st.st_mode & 07777);
        }
        return true;
    };
    for (const auto& n : names) {
        const std::string path = dir + "/" + n.name;
        if (!make_folders_to(n.name)) {
            ok = false;
            break;
        }
        MaskedKind kind = n.kind;
        if (kind == MaskedKind::Folder && !make_opaque_folder(path)) kind = MaskedKind::Missing;
        if (kind == MaskedKind::File) ok = make_empty_file(path);
        if (kind == MaskedKind::Missing) ok = make_whiteout(path);
        if (!ok) break;
        made.layer.names.push_back({n.name, kind});
    }
    // The merged folder shows the top layer's own mode; the deepest first,
    // while the folders above can still be written.
    std::sort(inner.begin(), inner.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [path, mode] : inner)
        if (ok) ok = ::chmod(path.c_str(), mode) == 0;
    if (ok) ok = ::chmod(dir.c_str(), folder_st.st_mode & 07777) == 0;
    if (ok) {
        made.folders.push_back(dir);
        for (const auto& f : inner) made.folders.push_back(f.first);
        for (const auto& n : made.layer.names) made.entries.push_back({dir + "/" + n.name, 0, {}});
        for (const auto& f : inner) made.entries.push_back({f.first, 0, {}});
        made.entries.push_back({dir, 0, {}});
        for (auto& e : made.entries) {
            struct stat st;
            if (::lstat(e.path.c_str(), &st) != 0) {
                ok = false;
                break;
            }
            e.inode = st.st_ino;
            e.changed = st.st_ctim;
        }
    }
    if (!ok) {
        // What stays goes with the base folder.
        (void)remove_layers(dir);
        return std::nullopt;
    }
    return made;
}

std::optional<MaskLayer> MaskLayers::layer_for(const std::string& folder, const std::vector<MaskedName>& names) {
    for (const auto& n : names)
        if (!is_one_entry(n.name)) return std::nullopt;
    return layer_of(folder, names);
}

std::optional<MaskLayer> MaskLayers::layer_for_tree(const std::string& folder, const std::vector<MaskedName>& names) {
    for (const auto& n : names) {
        if (!is_entry_path(n.name)) return std::nullopt;
        // A name may not be a folder on the way to another (nor repeated).
        for (const auto& o : names)
            if (&o != &n && is_inside(o.name, n.name)) return std::nullopt;
    }
    return layer_of(folder, names);
}

void MaskLayers::watch(Made& made) {
    if (!changes_) return;
    for (const auto& f : made.folders) {
        const int w = changes_->add(f, false);
        if (w < 0) break;
        made.watches.push_back(w);
    }
    // Watched from after the entries were looked at: one last look covers
    // what may have happened in between.
    if (made.watches.size() == made.folders.size() && unchanged(made)) return;
    for (int w : made.watches) changes_->remove(w);
    made.watches.clear();
}

void MaskLayers::note_changes() {
    if (!changes_) return;
    const auto changes = changes_->take();
    if (!changes.any()) return;
    for (auto& [key, made] : made_) {
        if (changes.unknown || std::any_of(made.watches.begin(), made.watches.end(), [&](int w) {
                return std::find(changes.watches.begin(), changes.watches.end(), w) != changes.watches.end();
            }))
            made.changed = true;
    }
}

std::optional<MaskLayer> MaskLayers::layer_of(const std::string& folder, const std::vector<MaskedName>& names) {
    const std::string base = base_.string();
    if (names.empty() || is_inside(base, folder) || is_inside(folder, base)) return std::nullopt;
    const std::string key = key_of(folder, names);
    std::lock_guard lock(mu_);
    note_changes();
    if (auto it = made_.find(key); it != made_.end()) {
        const Made& m = it->second;
        if (m.watches.empty() ? unchanged(m) : !m.changed) return m.layer;
        // A changed layer is left where it is (a running overlay may use
        // it) and a new one made.
        for (int w : m.watches) changes_->remove(w);
        made_.erase(it);
    }
    auto made = make(folder, names);
    if (!made) return std::nullopt;
    watch(*made);
    auto layer = made->layer;
    made_.emplace(key, std::move(*made));
    return layer;
}

namespace {

// The mount points of a mountinfo text, octal escapes decoded.
std::vector<std::string> parse_mount_points(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        std::size_t field = 0, pos = 0;
        for (; field < 4 && pos != std::string_view::npos; ++field) {
            pos = line.find(' ', pos);
            if (pos != std::string_view::npos) ++pos;
        }
        if (pos == std::string_view::npos) continue;
        const std::size_t stop = line.find(' ', pos);
        const std::string_view raw =
            line.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos);
        std::string point;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3' && raw[i + 2] >= '0' &&
                raw[i + 2] <= '7' && raw[i + 3] >= '0' && raw[i + 3] <= '7') {
                point += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        if (!point.empty() && point.front() == '/') out.push_back(std::move(point));
    }
    return out;
}

// The mount table, read again only when it has changed: the kernel marks an
// open mountinfo file with POLLPRI|POLLERR after each change to the mounts
// of its namespace since the last poll. The file is opened again when this
// process has moved to another mount namespace.
class MountTable {
public:
    std::vector<std::string> points() {
        std::lock_guard lock(mu_);
        struct stat ns;
        const bool ns_known = ::stat("/proc/self/ns/mnt", &ns) == 0;
        if (fd_ >= 0 && (!ns_known || ns.st_ino != ns_inode_ || ns.st_dev != ns_device_)) {
            ::close(fd_);
            fd_ = -1;
        }
        bool changed = fd_ < 0;
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) return {};
            ns_inode_ = ns_known ? ns.st_ino : 0;
            ns_device_ = ns_known ? ns.st_dev : 0;
        } else {
            pollfd p{fd_, POLLPRI, 0};
            const int n = ::poll(&p, 1, 0);
            // A failed poll tells nothing: the table is read again.
            changed = n != 0 || (p.revents & (POLLPRI | POLLERR)) != 0;
        }
        if (changed) {
            // The open file only tells of changes; the table itself is read
            // afresh (the kernel reports a change at a poll, not at a read).
            auto text = core::read_file("/proc/self/mountinfo");
            if (!text) {
                // Nothing kept that may be stale: the next call opens it again.
                ::close(fd_);
                fd_ = -1;
                return {};
            }
            points_ = parse_mount_points(*text);
        }
        return points_;
    }

private:
    std::mutex mu_;
    int fd_ = -1;
    ino_t ns_inode_ = 0;
    dev_t ns_device_ = 0;
    std::vector<std::string> points_;
};

}  // namespace

std::vector<std::string> current_mount_points() {
    // Kept for the life of the process (never destroyed: a wrap may run
    // during the program's exit).
    static MountTable* const table = new MountTable;
    return table->points();
}

}  // namespace orvo::sandbox
