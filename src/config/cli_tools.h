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
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"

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
    // Ends a login shell start() left running, with its whole process group,
    // and waits up to `limit` for its thread to give its result (the PATH
    // then keeps the usual folders only). Nothing is left behind when the
    // program exits.
    void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    std::filesystem::path shell_;
    std::chrono::milliseconds shell_timeout_;
    std::once_flag once_;
    std::shared_future<std::optional<std::string>> background_;
    core::CancellationToken cancel_;
};

// The process-wide extension with login_shell().
void extend_path_from_login_shell();
// The same extension started in the background (PathExtension::start).
void start_path_extension_from_login_shell();
// Its shell ended at shutdown (PathExtension::stop).
void stop_path_extension_from_login_shell();

// Which of the three tools are on PATH, without running them (versions
// left empty). The first looks only at the part of PATH known now and never
// waits; the second waits for the login shell's PATH where it must.
DetectedCliTools installed_cli_tools_known();
DetectedCliTools installed_cli_tools();

// True when both name the same tools as installed.
bool same_installed(const DetectedCliTools& a, const DetectedCliTools& b);

// The detection of start-up, run on a task of its own so that nothing
// before the first answer waits for the login shell. Readers that need the
// answer wait for it.
class CliToolsDetection {
public:
    // Known already: every reader gets `known` at once.
    explicit CliToolsDetection(DetectedCliTools known);
    // `guess` at once (what the part of PATH known now shows); then on a
    // task: `installed` (the tools on the whole PATH), then `detect` (with
    // the versions). A function that throws counts as finding nothing.
    static std::shared_ptr<const CliToolsDetection> start(DetectedCliTools guess,
                                                          std::function<DetectedCliTools()> installed,
                                                          std::function<DetectedCliTools()> detect);
    // With installed_cli_tools_known, installed_cli_tools and `detect`
    // (detect_cli_tools by default).
    static std::shared_ptr<const CliToolsDetection> start(std::function<DetectedCliTools()> detect = {});

    // The tools installed on the PATH known when it started. A tool found
    // here is found on the whole PATH too; only a missing one may turn up.
    const DetectedCliTools& guess() const { return guess_; }
    // The tools installed on the whole PATH (no versions); waits.
    std::shared_future<DetectedCliTools> installed() const { return installed_; }
    bool installed_known() const;
    // The whole detection, versions included; waits for it.
    const DetectedCliTools& get() const { return all_.get(); }

private:
    CliToolsDetection() = default;
    DetectedCliTools guess_;
    std::shared_future<DetectedCliTools> installed_;
    std::shared_future<DetectedCliTools> all_;
};

// Extends PATH (once per process), then probes the three tools in order.
// Never fails; blocks for up to the probe limit per tool.
DetectedCliTools detect_cli_tools();
DetectedCliTools detect_cli_tools(PathExtension& extension, const ProbeLimits& limits = {});

}  // namespace orvo::config
