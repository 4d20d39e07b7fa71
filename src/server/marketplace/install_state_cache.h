#pragma once
// The installed folders under a data directory's user/ and orvo/, kept
// between listings. Every folder read is remembered with its stamp (device,
// inode, modification and change times); a later read looks at the stamps
// only and reads again just the folders whose stamp moved, so a listing with
// nothing installed or removed since reads no directory. A folder changed
// within the last moment is not trusted (a change in the same clock tick
// would leave its stamp as it was) and is read again next time.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/file_stamp.h"

namespace orvo::server {

struct InstalledFolders {
    std::set<std::string, std::less<>> agents;
    std::set<std::string, std::less<>> skills;
    std::set<std::string, std::less<>> plugins;
};

// What a folder looked like when it was read.
using FolderStamp = core::FileStamp;

// The folders (by their path under the agents folder, links followed) one
// look into an agent folder read, and what it found.
struct AgentFolderScan {
    bool holds_agent = false;
    // False when a folder could not be opened: its stamp is unknown, so the
    // verdict holds for this read only.
    bool complete = true;
    std::vector<std::pair<std::string, FolderStamp>> read;
};

// Looks into `name` under the folder open as `parent` (kept open): an
// AGENT.md (any case) or a *.qapp file at any depth, links to folders
// followed once.
// Stamps at or after `trusted_before` leave the scan incomplete.
AgentFolderScan scan_agent_folder(int parent, const std::string& name, timespec trusted_before);

class InstallStateCache {
public:
    // Folders changed less than `settle` before a read are read again next
    // time; two seconds covers filesystems that keep whole seconds.
    explicit InstallStateCache(std::chrono::milliseconds settle = std::chrono::seconds(2)) : settle_(settle) {}

    // The installed agents, skills and plugins under `data_dir`; a fresh
    // cache reads everything. Safe to call from several threads.
    InstalledFolders read(const std::filesystem::path& data_dir);

    // How many folders all reads so far have listed.
    std::size_t folders_read();

private:
    struct KindFolder {
        std::optional<FolderStamp> stamp;  // none: absent, or too new to trust
        std::vector<std::string> names;    // its entries, as last read
        std::map<std::string, AgentFolderScan, std::less<>> agents;  // agents folders only
    };

    void refresh(const std::filesystem::path& folder, KindFolder& kind, timespec trusted_before);

    const std::chrono::milliseconds settle_;
    std::mutex mutex_;
    std::size_t folders_read_ = 0;
    std::filesystem::path data_dir_;
    std::map<std::string, KindFolder, std::less<>> kinds_;  // "user/agents", ...
};

}  // namespace orvo::server
