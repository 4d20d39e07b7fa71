#pragma once
// The guard over the child processes started for plugins, channels, watch
// commands, app sidecars, plugin-backed providers and sign-in probes: none
// of them outlives the program or survives into its next start.
//
//   qapp::reap_existing_for(exe);              // earlier copies of it go first
//   auto child = core::spawn_process(opts);    // in a process group of its own
//   qapp::PluginChildRegistration guard(child->pid());
//   ...                                        // the registration ends with `guard`
//
// Registered children are held by pidfd, so a signal never reaches a later
// process that reused an id. A child that leads a process group of its own
// is signalled with its whole group, so what it started itself ends too.
// The ordered shutdown calls kill_plugin_children_at_shutdown before the
// listener closes; start-up calls reap_startup_orphans before the database
// opens.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::qapp {

inline constexpr std::chrono::milliseconds kChildKillGrace{300};
inline constexpr std::chrono::milliseconds kReapGrace{200};

// Adds a running child (0 and ids of no process are ignored; a second
// registration of a living child changes nothing, one whose earlier holder
// has ended replaces it), and takes it out again.
void register_plugin_child(pid_t pid);
void unregister_plugin_child(pid_t pid);
// The ids registered now, in no particular order.
std::vector<pid_t> registered_plugin_children();

// Registers a child for as long as it lives.
class PluginChildRegistration {
public:
    explicit PluginChildRegistration(pid_t pid) : pid_(pid) { register_plugin_child(pid); }
    ~PluginChildRegistration() {
        if (pid_ > 0) unregister_plugin_child(pid_);
    }
    PluginChildRegistration(PluginChildRegistration&& o) noexcept : pid_(o.pid_) { o.pid_ = 0; }
    PluginChildRegistration& operator=(PluginChildRegistration&&) = delete;
    PluginChildRegistration(const PluginChildRegistration&) = delete;
    PluginChildRegistration& operator=(const PluginChildRegistration&) = delete;

private:
    pid_t pid_ = 0;
};

// SIGTERM to every registered child (its group when it leads one), then,
// `grace` later, SIGKILL to the same. The registry is left as it is. Gives
// how many children it signalled; without any, it does not wait.
std::size_t kill_all_plugin_children(std::chrono::milliseconds grace = kChildKillGrace);

// The shutdown's step: logs "shutdown signal received, killing children"
// with the signal's name and the number of children, then ends them.
void kill_plugin_children_at_shutdown(std::string_view signal_name);

// True when `command` is `path`, or begins with it followed by white space.
bool command_matches_binary(std::string_view command, std::string_view path);

// Ends the processes of `executable` that the registry does not hold (left
// by an earlier run, or started by hand): SIGTERM to each (with its group
// when it leads one), then, 200 ms later, SIGKILL to whatever of them, or of
// that executable, still runs. Gives how many it found at first.
std::size_t reap_existing_for(const std::filesystem::path& executable);

// What the orphan scan knows of one process.
struct OrphanCandidate {
    pid_t ppid = 0;
    std::string command;
    // The parent is an instance of this program (its executable is ours or
    // is called "orvo").
    bool parent_is_orvo = false;
    std::optional<std::string> orvo_data_dir;  // its ORVO_DATA_DIR
};

// A process an earlier run left behind: its command lies under the data
// directory's user/plugins/, user/agents/, orvo/plugins/ or orvo/agents/,
// and either its parent is PID 1, or its parent is no instance of this
// program (a desktop's subreaper adopted it) while its ORVO_DATA_DIR lies in
// the data directory's appdata/.
bool is_startup_orphan(const OrphanCandidate& process, const std::filesystem::path& data_dir);

// Kills (SIGKILL, with its group when it leads one) every such orphan of
// `data_dir`, logging "startup: killing orphan plugin process" for each and
// "startup orphan cleanup complete" with the count when there was any.
// Gives the count.
std::size_t reap_startup_orphans(const std::filesystem::path& data_dir);

}  // namespace orvo::qapp
