#pragma once
// Running a child program to completion: the one way Orvo starts plugins,
// hooks, skills, command-line agents and probes.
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
// dispositions and an empty signal mask, and no other open descriptor of
// ours (everything above 2 is closed before exec). While it runs, both
// output pipes are drained (a chatty child never blocks on a full pipe);
// what passes the size cap is read and dropped. At the time-out, or when the
// token is cancelled, the whole process group gets SIGKILL. The child is
// always reaped before run_process returns.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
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
    std::optional<std::string> stdin_data;   // none: /dev/null
    bool capture_stdout = true;              // false: /dev/null
    bool capture_stderr = true;              // false: /dev/null
    std::size_t max_output_bytes = 1 << 20;  // kept per stream
    std::optional<std::chrono::milliseconds> timeout;
    // How often the child's state is checked while no output arrives.
    std::chrono::milliseconds poll_interval{50};
    bool own_process_group = true;
    std::optional<CancellationToken> cancel;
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

// The variables a child may inherit when nobody says otherwise: locale,
// terminal, home, user, shell, PATH, temporary folder, time zone and the
// desktop session's runtime folder. Never our keys or tokens.
std::span<const std::string_view> default_env_allowlist();

// Our environment reduced to the names in `names` (and LC_* when "LC_*" is
// one of them).
std::map<std::string, std::string> allowlisted_environment(
    std::span<const std::string_view> names = default_env_allowlist());

// The first regular, executable file called `name` in the ":"-separated
// `path_value`; a name holding "/" is checked as it is. Empty folders of
// the list are skipped.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value);

// Marks a descriptor close-on-exec (for descriptors opened by libraries
// that do not, such as Asio's sockets).
std::expected<void, std::error_code> set_cloexec(int fd);

}  // namespace orvo::core
