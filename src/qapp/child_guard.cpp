/*
 * Keeps a process-wide, mutex-guarded registry of plugin children and ends processes on three
 * occasions. Shutdown signals the registered ones; before a start, unregistered copies of the same
 * executable are ended; at start-up, leftovers running from the plugin folders are killed. The two
 * scans match command texts from the process list and then open a handle by pid and start time
 * before signalling. Children must be registered soon after they start, since the copy scan spares
 * only registered ids and its own process.
 */
#include "qapp/child_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/process_table.h"

namespace orvo::qapp {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_qapp::child_guard");
    return l;
}

// The process-wide registry; never destroyed, so children may be
// registered and unregistered while the program exits.
struct Registry {
    // Guards `children`; it is held for map work and not while waiting for processes to end.
    std::mutex mu;
    std::unordered_map<pid_t, std::shared_ptr<const ProcessHandle>> children;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Gives shared handles, so a child unregistered by another thread during the grace period keeps
// its handle open until the caller is done, and the lock is free meanwhile.
std::vector<std::shared_ptr<const ProcessHandle>> registered_handles() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    std::vector<std::shared_ptr<const ProcessHandle>> out;
    out.reserve(r.children.size());
    for (const auto& [pid, handle] : r.children) out.push_back(handle);
    return out;
}

std::unordered_set<pid_t> registered_ids() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    std::unordered_set<pid_t> out;
    for (const auto& [pid, handle] : r.children) out.insert(pid);
    return out;
}

constexpr std::array<std::string_view, 4> kPluginFolders = {
    "/user/plugins/", "/user/agents/", "/orvo/plugins/", "/orvo/agents/"};

std::string data_dir_text(const std::filesystem::path& data_dir) {
    // Trailing slashes go because the folder names begin with one: "/data/" becomes "/data", and
    // "/data/user/plugins/" then matches.
    std::string text = core::to_utf8_lossy(data_dir.string());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Since each folder begins with a slash, data directory "/data" does not claim a command under
// "/data2/user/plugins/".
bool under_plugin_folders(std::string_view command, std::string_view data_dir) {
    for (auto folder : kPluginFolders) {
        if (command.size() > data_dir.size() && command.starts_with(data_dir) &&
            command.substr(data_dir.size()).starts_with(folder))
            return true;
    }
    return false;
}

bool path_within(std::string_view path, std::string_view folder) {
    // The slash after the prefix keeps "/data/appdata2" from counting as inside "/data/appdata".
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool is_orvo_executable(const std::optional<std::string>& exe, const std::optional<std::string>& ours) {
    // A parent whose executable cannot be read counts as no instance of this program.
    if (!exe) return false;
    if (ours && *exe == *ours) return true;
    return std::filesystem::path(*exe).filename() == "orvo";
}

}  // namespace

void register_plugin_child(pid_t pid) {
    if (pid <= 0) return;
    auto& r = registry();
    {
        // An entry whose process has ended gives way: its id may now be this child's.
        std::lock_guard lock(r.mu);
        if (auto it = r.children.find(pid); it != r.children.end() && it->second->exists()) return;
    }
    // Opened without the lock, so other threads can use the registry in the meantime; the slot is
    // therefore checked again below.
    auto handle = ProcessHandle::open(pid);
    if (!handle) return;
    std::lock_guard lock(r.mu);
    auto& slot = r.children[pid];
    // Another thread may have registered the same child since the first check, and its living
    // handle is kept.
    if (!slot || !slot->exists()) slot = std::make_shared<const ProcessHandle>(std::move(*handle));
}

void unregister_plugin_child(pid_t pid) {
    if (pid <= 0) return;
    auto& r = registry();
    std::shared_ptr<const ProcessHandle> gone;  // its pidfd closes outside the lock
    std::lock_guard lock(r.mu);
    if (auto it = r.children.find(pid); it != r.children.end()) {
        gone = std::move(it->second);
        r.children.erase(it);
    }
}

std::vector<pid_t> registered_plugin_children() {
    auto ids = registered_ids();
    return {ids.begin(), ids.end()};
}

std::size_t kill_all_plugin_children(std::chrono::milliseconds grace) {
    // One snapshot serves both signals, so a child registered during the grace period gets neither
    // of them.
    const auto children = registered_handles();
    if (children.empty()) return 0;
    for (const auto& c : children) c->signal_group(SIGTERM);
    std::this_thread::sleep_for(grace);
    for (const auto& c : children) c->signal_group(SIGKILL);
    return children.size();
}

void kill_plugin_children_at_shutdown(std::string_view signal_name) {
    log().info("shutdown signal received, killing children",
               {{"signal", signal_name}, {"child_count", registered_ids().size()}});
    kill_all_plugin_children();
}

bool command_matches_binary(std::string_view command, std::string_view path) {
    if (!command.starts_with(path)) return false;
    if (command.size() == path.size()) return true;
    char32_t next = 0;
    // The next character must be white space: for path "/p/tool", "/p/tool serve" matches and
    // "/p/tool2" does not. Bytes that do not decode count as no match.
    return core::decode_utf8_char(command, path.size(), next) > 0 && core::is_unicode_space(next);
}

std::size_t reap_existing_for(const std::filesystem::path& executable) {
    const std::string path = core::to_utf8_lossy(executable.string());
    // An empty path would match any process whose command text is empty.
    if (path.empty()) return 0;
    auto listed = list_processes();
    if (!listed) {
        log().warn("reap_existing_for: ps invocation failed", {{"error", listed.error().message()}});
        return 0;
    }
    auto held = registered_ids();
    const pid_t self = ::getpid();
    std::vector<ProcessHandle> signalled;
    std::unordered_set<pid_t> signalled_ids;
    for (const auto& p : *listed) {
        if (p.pid == self || held.contains(p.pid) || !command_matches_binary(p.command, path)) continue;
        // The listed start time goes along because the pid alone could by now belong to a later
        // process.
        auto handle = ProcessHandle::open(p.pid, p.start_time);
        if (!handle) continue;
        log().info("reap_existing_for: killing pre-existing process for binary", {{"pid", p.pid}, {"command", p.command}});
        handle->signal_group(SIGTERM);
        signalled_ids.insert(p.pid);
        signalled.push_back(std::move(*handle));
    }
    if (signalled.empty()) return 0;
    std::this_thread::sleep_for(kReapGrace);
    // What ended on SIGTERM takes nothing more (its pidfd reaches no other
    // process); what is left of its group, or ignored the signal, is killed.
    for (const auto& h : signalled) h.signal_group(SIGKILL);
    // A copy started meanwhile goes too, unless it was registered since.
    if (auto again = list_processes()) {
        // Added to the earlier ids rather than replacing them, so a child registered at the first
        // scan stays exempt even if it was unregistered during the wait.
        for (auto id : registered_ids()) held.insert(id);
        for (const auto& p : *again) {
            if (p.pid == self || held.contains(p.pid) || signalled_ids.contains(p.pid) ||
                !command_matches_binary(p.command, path))
                continue;
            if (auto handle = ProcessHandle::open(p.pid, p.start_time)) handle->signal_group(SIGKILL);
        }
    }
    // Copies killed by the second scan are not in this count.
    return signalled.size();
}

bool is_startup_orphan(const OrphanCandidate& process, const std::filesystem::path& data_dir) {
    const std::string base = data_dir_text(data_dir);
    if (!under_plugin_folders(process.command, base)) return false;
    // PID 1 as parent settles it before the other fields are read, which is why the scan may leave
    // them unset in that case.
    if (process.ppid == 1) return true;
    // A child of a running instance is still in use, even when it lies under the same data
    // directory.
    if (process.parent_is_orvo) return false;
    return process.orvo_data_dir && path_within(*process.orvo_data_dir, base + "/appdata");
}

std::size_t reap_startup_orphans(const std::filesystem::path& data_dir) {
    // Without any of the plugin folders (a new data directory) no process
    // can run from them, and the scan, which reads /proc for every process
    // on the machine, is left out.
    const std::string base = data_dir_text(data_dir);
    // The error_code form does not throw; a folder that cannot be examined counts as absent.
    const bool any_folder = std::any_of(kPluginFolders.begin(), kPluginFolders.end(), [&](std::string_view folder) {
        std::error_code ec;
        return std::filesystem::exists(base + std::string(folder), ec);
    });
    if (!any_folder) return 0;
    auto listed = list_processes();
    if (!listed) {
        log().warn("startup orphan scan: ps invocation failed", {{"error", listed.error().message()}});
        return 0;
    }
    const pid_t self = ::getpid();
    const auto own_exe = process_executable(self);
    std::size_t killed = 0;
    for (const auto& p : *listed) {
        // The command test comes first so that the parent's executable and the environment are
        // looked up for few processes.
        if (p.pid == self || !under_plugin_folders(p.command, base)) continue;
        OrphanCandidate c{.ppid = p.ppid, .command = p.command};
        if (p.ppid != 1) {
            c.parent_is_orvo = is_orvo_executable(process_executable(p.ppid), own_exe);
            c.orvo_data_dir = process_environ_value(p.pid, "ORVO_DATA_DIR");
        }
        if (!is_startup_orphan(c, data_dir)) continue;
        auto handle = ProcessHandle::open(p.pid, p.start_time);
        if (!handle) continue;
        log().info("startup: killing orphan plugin process", {{"orphan_pid", p.pid}, {"exe", p.command}});
        // No SIGTERM or grace period here, so start-up does not wait for leftovers to end.
        handle->signal_group(SIGKILL);
        ++killed;
    }
    if (killed > 0) log().info("startup orphan cleanup complete", {{"orphans_killed", killed}});
    return killed;
}

}  // namespace orvo::qapp
