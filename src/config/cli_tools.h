#pragma once
// Which command-line coding agents ("claude", "codex", "gemini") are
// installed, and their versions.
//
// A desktop program does not inherit the user's shell PATH, so before the
// first probe the process PATH is extended, once, with the usual user tool
// folders and with the PATH the user's login shell reports. Children started
// afterwards inherit the extended PATH.
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::config {

struct CliToolStatus {
    std::string version;      // trimmed "--version" output; empty unless version_ok
    bool installed = false;   // an executable of that name is on PATH
    bool version_ok = false;  // "--version" exited 0 within the time limit
    bool operator==(const CliToolStatus&) const = default;
};

struct DetectedCliTools {
    CliToolStatus claude;
    CliToolStatus codex;
    CliToolStatus gemini;

    // The entry for a catalog `command` ("claude", "codex", "gemini"), none
    // for any other name.
    const CliToolStatus* status_of(std::string_view command) const;
    bool operator==(const DetectedCliTools&) const = default;
};

inline constexpr const char* kCliVersionTimedOut = "process timed out";

struct ProbeLimits {
    std::chrono::milliseconds time_limit{3000};
    std::chrono::milliseconds poll_interval{50};
};

// Looks `command` up on PATH (a leading "~" of a PATH folder stands for
// HOME) and runs it with "--version": standard input and error on /dev/null,
// output drained while it runs, killed with its process group at the limit.
CliToolStatus probe_cli_tool(std::string_view command, const ProbeLimits& limits = {});

// The login shell: the user's shell from the user database, else $SHELL,
// else /bin/sh.
std::filesystem::path login_shell();

// What `shell -l -c 'echo $PATH'` prints, decoded and trimmed; none when it
// cannot start, fails, or runs past `timeout` (its start-up files run, so a
// broken one could otherwise hang us).
std::optional<std::string> login_shell_path(const std::filesystem::path& shell,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The PATH after extension: `old_path` followed by each candidate that is
// not already a substring of `old_path`, in order: the four home-relative
// folders, the three fixed folders, then the login shell's folders.
std::string extended_path(std::string_view old_path, std::string_view home,
                          const std::optional<std::string>& shell_path);

// The once-per-process PATH extension, with its login shell. Callers that
// arrive while it runs wait for it.
class PathExtension {
public:
    explicit PathExtension(std::filesystem::path shell,
                           std::chrono::milliseconds shell_timeout = std::chrono::seconds(5));
    // Sets PATH in the process environment (only safe before other threads
    // start); after start(), waits for the background result instead.
    void run_once();
    // Runs the login shell on a thread of its own and returns at once. The
    // extended PATH is deferred in core::env until then (so our lookups and
    // children wait for it, and the process environment is never changed
    // under other threads). The shell's time-out still bounds the wait.
    void start();

private:
    std::filesystem::path shell_;
    std::chrono::milliseconds shell_timeout_;
    std::once_flag once_;
    std::shared_future<std::optional<std::string>> background_;
};

// The process-wide extension with login_shell().
void extend_path_from_login_shell();
// The same extension started in the background (PathExtension::start).
void start_path_extension_from_login_shell();

// Extends PATH (once per process), then probes the three tools in order.
// Never fails; blocks for up to the probe limit per tool.
DetectedCliTools detect_cli_tools();
DetectedCliTools detect_cli_tools(PathExtension& extension, const ProbeLimits& limits = {});

}  // namespace orvo::config
