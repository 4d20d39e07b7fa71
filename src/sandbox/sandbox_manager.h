#pragma once
// The process sandbox's long-lived object: started once (dependency check,
// the two filtering proxies on 127.0.0.1), then asked to wrap commands.
//
// Each wrapped command gets its own temporary folder (TMPDIR) and its own
// endpoint folder with an HTTP and a SOCKS endpoint that decide on the
// command's merged domain lists, and a report socket for its launcher's
// write refusals; both folders go when the command's WrappedCommand is
// destroyed. The endpoint is made ahead: a wrap takes the spare made while
// the command before it ran (a spare refuses everything until a command
// takes it) and has the next one made on a pool thread. Inside the
// command's network namespace the launcher listens on 127.0.0.1 at the
// manager's two ports and forwards to these endpoints, so the proxy
// variables name the same ports inside and out.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/network_filter.h"
#include "sandbox/sandbox_config.h"
#include "sandbox/violations.h"

namespace orvo::sandbox {

class MaskLayers;
class ProxyServer;
class UnreadableEntries;
struct CommandEndpoint;
struct WrapPlan;

// The data directory's folder of script runtimes (uv, bun), which wrapped
// commands may read and run.
inline constexpr std::string_view kRuntimesFolder = "runtimes";

struct ManagerOptions {
    // The private folders (0700, owner checked, not a link) live under
    // <data_dir>/sandbox: tmp/ (one TMPDIR folder per command) and run/
    // (endpoints). A wrapped command sees nothing of the data directory
    // but its own write roots and the script runtimes (<data_dir>/runtimes,
    // read-only); its launcher reaches the endpoint through a descriptor.
    std::filesystem::path data_dir;
    std::filesystem::path launcher = default_launcher_path();
};

// The descriptor a wrapped command has its endpoint folder open as.
inline constexpr int kEndpointFd = 3;

struct WrappedCommand {
    // One line for a POSIX shell, which opens the endpoint folder as the
    // command's descriptor kEndpointFd itself.
    std::string command_line;
    std::vector<std::string> argv;              // the same words, unquoted
    // The same run with neither a shell nor env in front, which saves two
    // program starts: bubblewrap's path and words (argv after "env" and the
    // assignments), and the assignments, which go over the caller's
    // environment (environment_over).
    std::vector<std::string> program_argv;
    std::vector<std::pair<std::string, std::string>> environment;
    // What argv and program_argv need besides: descriptors of ours that the
    // command must get as its 3, 4, ... in this order (the processes'
    // `extra_fds`). The first is the endpoint folder, through which the
    // launcher alone reaches the endpoint: the sandbox does not mount it.
    // They stay open while `endpoint` is held.
    std::vector<int> inherited_fds;
    std::string tag;                            // the command's log tag
    std::string encoded_command;                // its base64 part: the violations' key
    std::string tmpdir;                         // the run's own TMPDIR (removed with the endpoint unless the caller's)
    std::shared_ptr<CommandEndpoint> endpoint;  // held while the command runs
};

// `base` with the command's assignments over it: the environment that the
// command line's env gives bubblewrap when run with `base`.
std::map<std::string, std::string> environment_over(const WrappedCommand& command,
                                                    std::map<std::string, std::string> base);

// Makes `opts` (a core::ProcessOptions or core::SpawnOptions) start the
// command as callers run it: bubblewrap straight from our process, with no
// shell or env in front, the command's assignments over `base`, and the
// descriptors it must inherit.
template <class LaunchOptions>
void launch_wrapped(LaunchOptions& opts, const WrappedCommand& command, std::map<std::string, std::string> base) {
    opts.program = command.program_argv.front();
    opts.args.assign(command.program_argv.begin() + 1, command.program_argv.end());
    opts.env = environment_over(command, std::move(base));
    opts.extra_fds = command.inherited_fds;
}

class SandboxManager {
public:
    explicit SandboxManager(ManagerOptions options);
    ~SandboxManager();
    SandboxManager(const SandboxManager&) = delete;
    SandboxManager& operator=(const SandboxManager&) = delete;

    // Once: later calls after a success do nothing. A failure stops the
    // proxies this call started.
    SandboxResult<void> initialise(SandboxConfig config, std::shared_ptr<const SandboxAskCallback> ask = nullptr,
                                   bool monitor = false);

    // initialise() on a thread of its own, so that a start does not wait
    // for bubblewrap's probe; `done` gets its result there. Every call below
    // (and initialise()) waits until it has ended. `done` runs before the
    // start counts as ended, so it must not call the getters below (nor
    // initialise()): they would wait for it.
    void initialise_in_background(SandboxConfig config, std::function<void(const SandboxResult<void>&)> done = nullptr);

    bool initialised() const {
        wait_for_start();
        return initialised_;
    }
    std::optional<std::uint16_t> http_proxy_port() const {
        wait_for_start();
        return http_port_;
    }
    std::optional<std::uint16_t> socks_proxy_port() const {
        wait_for_start();
        return socks_port_;
    }
    const std::optional<SandboxConfig>& config() const {
        wait_for_start();
        return config_;
    }
    const std::shared_ptr<SandboxViolationStore>& violations() const { return store_; }
    // The folder that holds each command's own TMPDIR.
    const std::filesystem::path& tmpdir() const {
        wait_for_start();
        return tmpdir_;
    }

    // `shell`: a name looked up on PATH ("bash" when absent); `cwd`: the
    // command's folder (ours when empty).
    SandboxResult<WrappedCommand> wrap_command(std::string_view command, std::optional<std::string_view> shell,
                                               const std::optional<SandboxConfig>& custom,
                                               const std::filesystem::path& cwd = {}) const;
    // The same for a program and its words, which the launcher starts with
    // no shell in between; the command's text (its log tag and the key of
    // its violations) is the words joined as join_command_line joins them.
    // `tmpdir`: a private folder of the caller's, made for this command
    // alone and kept until it has ended, to be its TMPDIR (and one of its
    // write roots), which the endpoint then leaves in place. When it is
    // empty, or the user named where sandboxed commands keep their
    // temporary files (ORVO_TMPDIR), the command gets a folder of its own
    // there, removed with its endpoint.
    SandboxResult<WrappedCommand> wrap_program(const std::vector<std::string>& argv,
                                               const std::optional<SandboxConfig>& custom,
                                               const std::filesystem::path& cwd = {},
                                               const std::filesystem::path& tmpdir = {}) const;

    // `stderr_text`, then "\n<sandbox_violations>\n", each violation recorded
    // for `command` with "\n", and "</sandbox_violations>"; unchanged when
    // there are none or the manager has no configuration.
    std::string annotate_stderr_with_violations(std::string_view command, std::string_view stderr_text) const;

private:
    // What no command sees: the data directory but for the command's own
    // folders and the runtimes, the home folder's secrets, root's files,
    // the masking layers.
    void add_private_areas(WrapPlan& plan) const;
    // `plan` holds the shell and the command, or the program.
    SandboxResult<WrappedCommand> wrap(WrapPlan plan, const std::optional<SandboxConfig>& custom,
                                       const std::filesystem::path& cwd) const;
    void wait_for_start() const;
    SandboxResult<void> initialise_now(SandboxConfig config, std::shared_ptr<const SandboxAskCallback> ask,
                                       bool monitor);
    // bubblewrap's probe, with an overlay under a layer of ours: the layers
    // are kept when that mounts.
    SandboxResult<void> probe_with_mask_layers();
    // A command's endpoint: its folder, its proxies and its report
    // listener, held by nobody yet.
    SandboxResult<std::shared_ptr<CommandEndpoint>> make_endpoint() const;
    // The spare made ahead, or a new endpoint when there is none; either
    // way the next spare is then made on a pool thread, unless one is
    // being made already.
    SandboxResult<std::shared_ptr<CommandEndpoint>> take_endpoint() const;

    ManagerOptions options_;
    std::unique_ptr<ProxyServer> http_;
    std::unique_ptr<ProxyServer> socks_;
    std::optional<SandboxConfig> config_;
    std::shared_ptr<const SandboxAskCallback> ask_;
    // The user's lists, the only ones that may open an internal address.
    std::shared_ptr<SharedConfig> user_lists_;
    std::shared_ptr<SandboxViolationStore> store_ = std::make_shared<SandboxViolationStore>();
    std::optional<std::uint16_t> http_port_;
    std::optional<std::uint16_t> socks_port_;
    std::filesystem::path tmpdir_;
    // False when the user named the folder of the commands' TMPDIRs
    // (ORVO_TMPDIR): it is not ours to empty, and every command gets its
    // TMPDIR there.
    bool own_tmp_root_ = true;
    std::filesystem::path run_dir_;
    std::string bwrap_;
    // The system's root-only files, hidden from every command when we run
    // as root (a walk of /etc, kept until /etc changes).
    std::unique_ptr<UnreadableEntries> root_only_;
    // The layers that take denied names out of their folders; none where
    // overlays cannot be mounted.
    std::unique_ptr<MaskLayers> mask_layers_;
    bool initialised_ = false;
    // A start in the background still going.
    mutable std::mutex start_mu_;
    mutable std::condition_variable start_cv_;
    bool starting_ = false;
    // The next command's endpoint, made ahead so that a wrap finds it ready.
    mutable std::mutex spare_mu_;
    mutable std::condition_variable spare_cv_;
    mutable std::shared_ptr<CommandEndpoint> spare_;
    mutable int refill_tasks_ = 0;  // spares being made: tasks not yet destroyed, which use this
    bool closing_ = false;
};

// Creates `path` (and its parents) as a folder of ours with mode 0700, or
// checks the one that is there: a folder, not a link, owned by us; its
// mode is set to 0700.
SandboxResult<void> ensure_private_dir(const std::filesystem::path& path);

// The folder of the commands' temporary folders: ORVO_TMPDIR when it is
// set, valid text and passes ensure_private_dir; else <data_dir>/sandbox/tmp.
SandboxResult<std::filesystem::path> sandbox_tmpdir(const std::filesystem::path& data_dir);

}  // namespace orvo::sandbox
