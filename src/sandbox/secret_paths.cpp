/*
 * Lists the paths that sandboxed commands must not read, from two kinds of source. A fixed table
 * of names is joined to a home folder without looking at the disk, while a bounded directory walk
 * finds entries whose mode denies reading to others. The walk runs once per call for /etc, or
 * behind a cache that keeps its result together with the state of each folder read. That cache
 * decides under its mutex whether the result still holds, and walks again if not.
 */
#include "sandbox/secret_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "sandbox/folder_changes.h"

namespace orvo::sandbox {

namespace {

// Entries are relative, with no slash at either end, because home_secret_paths joins them to the
// home with "/". An entry may name a file or a whole folder.
constexpr std::string_view kHomeSecrets[] = {
    // Keys, cloud and cluster credentials, registry tokens.
    ".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".kube", ".docker/config.json",
    ".docker/contexts", ".docker/machine", ".config/gh", ".config/hub",
    ".config/doctl", ".config/op", ".terraform.d", ".s3cfg", ".boto", ".netrc", ".npmrc", ".yarnrc", ".pypirc",
    ".config/pip", ".cargo/credentials", ".cargo/credentials.toml", ".git-credentials", ".config/git/credentials",
    ".vault-token", ".pgpass", ".my.cnf", ".config/rclone", ".env", ".password-store", ".local/share/keyrings",
    ".pki",
    // Browsers and mail.
    ".mozilla", ".thunderbird", ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
    ".config/microsoft-edge",
    // Histories, which hold typed passwords and tokens.
    ".bash_history", ".zsh_history", ".history", ".local/share/fish", ".python_history", ".node_repl_history",
    ".psql_history", ".mysql_history", ".sqlite_history", ".rediscli_history", ".lesshst", ".viminfo",
    // Wallets.
    ".bitcoin", ".ethereum", ".electrum",
    // Editor settings, which often hold tokens of extensions.
    ".config/Code/User/settings.json", ".config/Code - Insiders/User/settings.json",
    ".config/Code - OSS/User/settings.json", ".config/VSCodium/User/settings.json",
    ".config/Cursor/User/settings.json", ".config/Windsurf/User/settings.json",
    // The same kinds of stores where macOS keeps them.
    "Library/Application Support/Google/Chrome", "Library/Application Support/Firefox",
    "Library/Application Support/Microsoft Edge", "Library/Application Support/BraveSoftware",
    "Library/Application Support/Brave-Browser", "Library/Application Support/Arc", "Library/Safari",
    "Library/Cookies", "Library/Keychains", "Library/Group Containers/2BUA8C4S2C.com.1password",
    "Library/Application Support/KeePassXC", "Library/Application Support/Exodus", "Library/Ethereum",
    "Library/Application Support/Electrum", "Library/Messages", "Library/Mail", "Library/Accounts",
    "Library/Application Support/Code/User/settings.json", "Library/Application Support/Cursor/User/settings.json"};

// With 2, /etc/a and /etc/a/b are looked at and /etc/a/b/c is not. UnreadableEntries uses the same
// depth for whatever root it is given.
constexpr int kEtcDepth = 2;

// `visited`, when given, gets each folder read with its state before the
// read.
template <typename Visit>
void collect_unreadable(const std::filesystem::path& dir, int depth, std::vector<std::string>& out, Visit visited) {
    // Called before the folder is opened, so that a caller can note its state early enough to
    // notice a change made during the read.
    visited(dir);
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and gives an empty loop, so it adds nothing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        struct stat st;
        // lstat does not follow links, so the next check drops symbolic links, along with sockets,
        // pipes and devices. An entry that vanished since the listing is skipped.
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // A folder closed to others is listed itself and not entered, since hiding it covers its
        // content. Mode 0640 is listed, 0644 is not.
        if ((st.st_mode & S_IROTH) == 0) {
            out.push_back(entry.path().string());
        } else if (S_ISDIR(st.st_mode) && depth > 1) {
            collect_unreadable(entry.path(), depth - 1, out, visited);
        }
    }
}

// Compares nanoseconds too, so that two changes within one second can be told apart.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const std::string_view> home_secret_entries() { return kHomeSecrets; }

// For "/home/u" the entry ".ssh" gives "/home/u/.ssh". An empty home or "/" gives no paths.
std::vector<std::string> home_secret_paths(const std::string& home) {
    std::vector<std::string> out;
    if (home.empty() || home == "/") return out;
    for (auto rel : kHomeSecrets) out.push_back(home + "/" + std::string(rel));
    return out;
}

std::vector<std::string> root_only_paths() {
    std::vector<std::string> out;
    if (::geteuid() == 0) collect_unreadable("/etc", kEtcDepth, out, [](const std::filesystem::path&) {});
    return out;
}

UnreadableEntries::UnreadableEntries(std::filesystem::path root, std::chrono::seconds max_age)
    : root_(std::move(root)), max_age_(max_age) {}

// Defined here because the header only declares FolderChanges, and the unique_ptr needs the full
// type to destroy it.
UnreadableEntries::~UnreadableEntries() = default;

// Call with `mu_` held. Taking the reports uses them up, so a false result must be followed by a
// new walk, as get() does.
bool UnreadableEntries::still_valid() const {
    if (!walked_ || std::chrono::steady_clock::now() - walked_at_ >= max_age_) return false;
    if (watched_all_) return !changes_->take().any();
    for (const auto& f : folders_) {
        struct stat st;
        // The inode is compared as well, so a folder replaced by another with the same
        // modification time still counts as changed.
        if (::stat(f.path.c_str(), &st) != 0 || st.st_ino != f.inode || !same_time(st.st_mtim, f.mtime)) return false;
    }
    return true;
}

std::vector<std::string> UnreadableEntries::get() {
    std::lock_guard lock(mu_);
    if (still_valid()) return entries_;
    std::vector<std::string> entries;
    std::vector<Folder> folders;
    // One watch for the object's life (its release waits for the kernel).
    // What it reported before this walk is older than the walk.
    if (!changes_) changes_ = FolderChanges::open();
    if (changes_) (void)changes_->take();
    bool watched_all = changes_ != nullptr;
    std::vector<int> watches;
    // Age counts from the start of the walk, so a slow walk cannot make its result look newer than
    // it is.
    walked_at_ = std::chrono::steady_clock::now();
    // A folder is watched, and its state taken, before it is read: a change
    // during the read makes the next call walk again.
    collect_unreadable(root_, kEtcDepth, entries, [&](const std::filesystem::path& dir) {
        if (watched_all) {
            const int watch = changes_->add(dir.string(), true);
            // After the first folder that cannot be watched no more watches are added, and
            // still_valid() then relies on the folder states, which are gathered for each folder
            // either way.
            watched_all = watch >= 0;
            if (watched_all) watches.push_back(watch);
        }
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0)
            folders.push_back({dir.string(), st.st_mtim, st.st_ino});
        else
            folders.push_back({dir.string(), {}, 0});
    });
    entries_ = std::move(entries);
    folders_ = std::move(folders);
    // The folders this walk did not read any more are not watched.
    for (int watch : watches_)
        if (changes_ && std::find(watches.begin(), watches.end(), watch) == watches.end()) changes_->remove(watch);
    watches_ = std::move(watches);
    watched_all_ = watched_all;
    walked_ = true;
    return entries_;
}

// Links in `home` are resolved first, so a home that links to /root counts as /root. If resolving
// fails, /root is hidden.
std::optional<std::string> root_home_to_hide(const std::string& home) {
    if (::geteuid() != 0) return std::nullopt;
    std::error_code ec;
    const auto h = std::filesystem::weakly_canonical(home, ec);
    if (!ec && h == "/root") return std::nullopt;
    return "/root";
}

}  // namespace orvo::sandbox
