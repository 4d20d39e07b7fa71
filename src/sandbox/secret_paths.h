#pragma once
// What no sandboxed command reads, whatever its configuration: the home
// folder's credential stores, tokens and shell or client histories, and,
// when this program runs as root, the system's root-only files.
//
// The home folder is not hidden as a whole: the script runtimes and their
// packages live there (pyenv, nvm, ~/.local, ~/.cargo, ~/.bun), and a
// script of the user's own skill is expected to use them. Only the known
// secret stores below are hidden.
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::sandbox {

class FolderChanges;

// The secret stores of a home folder, relative to it: the one list that the
// sandbox hides and the file tools, the command grants and the script runner
// refuse.
std::span<const std::string_view> home_secret_entries();

// The secret stores under `home`, as absolute paths (present or not).
std::vector<std::string> home_secret_paths(const std::string& home);

// When we run as root: the entries under /etc, to two levels, that other
// users may not read (/etc/shadow, /etc/gshadow, /etc/sudoers, private
// keys) as they are now. Empty for any other user, whom the permissions
// already keep out.
std::vector<std::string> root_only_paths();

// The entries under `root`, to two levels, that other users may not read,
// kept between calls: the walk is made again when anything changed in a
// folder it read (an entry made, removed, renamed or given another mode,
// as the kernel reports it) or the last walk is older than `max_age`.
// Where the kernel's reports cannot be had, a change of a folder's
// modification time counts instead, and a file whose mode alone was
// narrowed is found within `max_age`.
class UnreadableEntries {
public:
    explicit UnreadableEntries(std::filesystem::path root, std::chrono::seconds max_age = std::chrono::seconds(30));
    ~UnreadableEntries();
    std::vector<std::string> get();

private:
    struct Folder {
        std::string path;
        timespec mtime;
        ino_t inode;
    };
    bool still_valid() const;

    std::filesystem::path root_;
    std::chrono::seconds max_age_;
    std::mutex mu_;
    bool walked_ = false;
    std::chrono::steady_clock::time_point walked_at_;
    std::vector<std::string> entries_;
    std::vector<Folder> folders_;
    // The folders of the last walk, watched; `watched_all_` when each one
    // could be (else their modification times tell).
    std::unique_ptr<FolderChanges> changes_;
    std::vector<int> watches_;
    bool watched_all_ = false;
};

// When we run as root and `home` is not /root: "/root", to be hidden whole.
std::optional<std::string> root_home_to_hide(const std::string& home);

}  // namespace orvo::sandbox
