#pragma once
// Running a child program to completion (run_process), or starting one
// whose output the caller streams (spawn_process): the one way Orvo starts
// plugins, hooks, skills, command-line agents and probes. Both share the
// same start-up of the child.
//
//   core::ProcessOptions opts;
//   opts.program = "/usr/bin/git";
//   opts.args = {"--version"};
//   opts.env = core::allowlisted_environment();
//   opts.timeout = std::chrono::seconds(3);
//   auto r = core::run_process(opts);
//   if (r && r->exited_ok()) use(r->stdout_text);
//
// What the child gets: the environment it is given (never ours by accident),
// standard input from the given text or /dev/null, standard output and error
// into pipes or /dev/null, its own process group, the default signal
// dispositions and an empty signal mask, the file-creation mask of
// set_child_umask, and no other open descriptor of ours (everything above 2
// is closed before exec). While it runs, both
// output pipes are drained (a chatty child never blocks on a full pipe);
// what passes the size cap is read and dropped. At the time-out, or when the
// token is cancelled, the whole process group gets SIGKILL. The child is
// always reaped before run_process returns. A caller that must know the
// running child (to end it at shutdown, say) gets its pid through the
// on_spawned and on_exited callbacks of the options.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/cancellation.h"

namespace orvo::core {

struct ProcessOptions {
    // A path, or a bare name looked up on the PATH of the child's
    // environment (the caller's PATH when `env` is not given).
    std::filesystem::path program;
    std::vector<std::string> args;  // after argv[0], which is `program`
    // The child's whole environment. Not given: an allow-listed copy of ours
    // (allowlisted_environment()).
    std::optional<std::map<std::string, std::string>> env;
    std::filesystem::path cwd;               // empty: ours
    // Descriptors of ours the child gets as 3, 4, ... in this order (a
    // sandboxed command's endpoint folder); everything else above 2 is closed.
    std::vector<int> extra_fds;
    std::optional<std::string> stdin_data;   // none: /dev/null
    bool capture_stdout = true;              // false: /dev/null
    bool capture_stderr = true;              // false: /dev/null
    std::size_t max_output_bytes = 1 << 20;  // kept per stream
    std::optional<std::chrono::milliseconds> timeout;
    // How often the child's state is checked while no output arrives.
    std::chrono::milliseconds poll_interval{50};
    bool own_process_group = true;
    std::optional<CancellationToken> cancel;
    // Told the child's pid on the calling thread: on_spawned once the
    // program runs, on_exited once it has been reaped (or, should waiting on
    // it fail, when run_process gives up on it). Neither is called for a
    // program that could not be started.
    std::function<void(pid_t)> on_spawned;
    std::function<void(pid_t)> on_exited;
};

struct ProcessResult {
    std::optional<int> exit_code;  // when it exited on its own
    int term_signal = 0;           // the signal that ended it, else 0
    bool timed_out = false;        // killed at the time-out
    bool cancelled = false;        // killed because the token was cancelled
    std::string stdout_text;
    std::string stderr_text;
    bool stdout_truncated = false;
    bool stderr_truncated = false;

    bool exited_ok() const { return exit_code && *exit_code == 0; }
};

// Starts the program and waits for it. Fails only when it cannot be started
// (not found, not executable, no pipes, fork failure): ENOENT, EACCES and the
// like, as the system reported them.
std::expected<ProcessResult, std::error_code> run_process(const ProcessOptions& opts);

// The file-creation mask children start with. The program keeps its own
// files private (umask 077 from start-up on), while the programs it runs
// create files as the user's own mask says: start-up passes the mask it
// found here. Without a call, children inherit the process's mask.
void set_child_umask(mode_t mask);

// The variables a child may inherit when nobody says otherwise: locale,
// terminal, home, user, shell, PATH, temporary folder, time zone and the
// desktop session's runtime folder. Never our keys or tokens.
std::span<const std::string_view> default_env_allowlist();

// Our environment reduced to the names in `names` (and LC_* when "LC_*" is
// one of them).
std::map<std::string, std::string> allowlisted_environment(
    std::span<const std::string_view> names = default_env_allowlist());
// The same from our environment as far as it is known now, never waiting
// (env::snapshot_known): for a child whose work does not depend on the
// folders a deferred PATH is still to add.
std::map<std::string, std::string> allowlisted_known_environment(
    std::span<const std::string_view> names = default_env_allowlist());

// Variables no child of ours may inherit: they let a caller inject code
// into the dynamic loader, a shell or an interpreter. The 22 names below,
// compared on the upper-case form of a name, and every upper-case name
// starting "LD_", "DYLD_" or "BASH_FUNC_" (exported shell functions).
std::span<const std::string_view> blocked_env_names();
bool is_blocked_env_name(std::string_view name);

// Our environment without the blocked variables, in the environment's own
// order, each pair as found. Variables whose name or value is not UTF-8 are
// left out. The caller clears the child's environment, sets these, then its
// own.
std::vector<std::pair<std::string, std::string>> build_child_env();

// The first regular, executable file called `name` in the ":"-separated
// `path_value`; a name holding "/" is checked as it is. Empty folders of
// the list are skipped.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value);

// find_executable on our PATH, waiting only where it must: first on the part
// of a deferred PATH known now (env::get_known), then, when `name` is not
// there and the PATH is still coming, on the whole PATH once it is ready. A
// deferred PATH only adds folders at its end, so a program the known part
// finds is the one the whole PATH finds.
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

// A descriptor of ours, closed when its owner goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

struct SpawnOptions {
    std::filesystem::path program;  // as in ProcessOptions
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // the child's whole environment
    std::filesystem::path cwd;               // empty: ours
    // Descriptors of ours the child gets as 3, 4, ... in this order (the
    // DevTools pipe of a browser, say); everything else above 2 is closed.
    std::vector<int> extra_fds;
    // When given, the child's standard output or error is this descriptor
    // of ours (a log file, /dev/null) instead of a pipe.
    std::optional<int> stdout_fd;
    std::optional<int> stderr_fd;
};

struct ExitStatus {
    std::optional<int> exit_code;  // when it exited on its own
    int term_signal = 0;           // the signal that ended it, else 0
    bool success() const { return exit_code && *exit_code == 0; }
};

// A child started by spawn_process and streamed by its caller: its three
// standard streams are pipes whose ends the caller takes over. The child
// runs in a process group of its own (its group id is its pid), so a signal
// to the group reaches everything it started. Destroying a child that was
// never waited for kills its group and reaps it.
class ChildProcess {
public:
    ChildProcess(int pid, OwnedFd in, OwnedFd out, OwnedFd err)
        : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    int pid() const { return pid_; }
    OwnedFd take_stdin() { return std::move(stdin_); }
    OwnedFd take_stdout() { return std::move(stdout_); }
    OwnedFd take_stderr() { return std::move(stderr_); }

    // Sends `sig` to the child's process group; failures are ignored.
    void signal_group(int sig) const;
    // Waits for the child to end, at most `timeout` when one is given; none
    // when it is still running then. Failures of waitpid are the error.
    std::expected<std::optional<ExitStatus>, std::error_code> wait(
        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    int pid_ = -1;
    bool reaped_ = false;
    OwnedFd stdin_, stdout_, stderr_;
};

// Starts the program with its standard streams on pipes (blocking,
// close-on-exec on our side) in its own process group, and returns at once.
// Fails as run_process does when it cannot be started.
std::expected<ChildProcess, std::error_code> spawn_process(const SpawnOptions& opts);

// Writes all of `data` to a blocking pipe, then closes it. False when the
// reader went away (EPIPE, never SIGPIPE) or another write error came.
bool write_all_and_close(OwnedFd fd, std::string_view data);

// Reads what is there into `out`, waiting at most `timeout` for something
// to arrive. Gives the bytes read (0 at end of file), -1 on error and -2
// when nothing came within the time.
long read_some(int fd, std::string& out, std::chrono::milliseconds timeout);

// In a child between fork (or clone) and exec: every signal back to its
// default disposition, then an empty signal mask, so that no handler or
// block of ours reaches the program it runs. Async-signal-safe.
void reset_child_signals() noexcept;

// Marks a descriptor close-on-exec (for descriptors opened by libraries
// that do not, such as Asio's sockets).
std::expected<void, std::error_code> set_cloexec(int fd);

}  // namespace orvo::core
