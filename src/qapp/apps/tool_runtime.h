#pragma once
// Sidecar tools: a native executable from a tool folder, run as a child in
// a process group of its own, serving the program over a Unix socket it
// creates in its folder. launch_tool checks the executable, prepares the
// tool's private data folder (0700, the working folder, holding sidecar.log),
// gives it exactly its own environment, waits for its socket, and hands back
// the ToolProcess that owns it.
//
//   auto tool = launch_tool(folder, {.port = port, .data_dir = data_dir});
//   ...
//   stop_tool(std::move(*tool));
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qapp/apps/app_manifest.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

inline constexpr std::uint64_t max_tool_binary_bytes = 524'288'000;

struct LaunchOptions {
    std::uint16_t port = 0;          // of the local HTTP server
    std::filesystem::path data_dir;  // empty: the tool folder's "data"
    // Called with the executable before it is spawned, to end an earlier
    // process of it; and with the pid once it runs, for the process guard.
    std::function<void(const std::filesystem::path& executable)> before_spawn;
    std::function<void(pid_t pid)> on_spawned;
};

// The handle of a running tool. Destroying it without stop_tool kills the
// tool's whole group and removes its socket and pid file.
class ToolProcess {
public:
    ToolProcess(pid_t pid, int pidfd, int stdin_fd);
    ToolProcess(ToolProcess&& o) noexcept;
    ToolProcess& operator=(ToolProcess&&) = delete;
    ToolProcess(const ToolProcess&) = delete;
    ~ToolProcess();

    std::string id;
    Manifest manifest;
    std::filesystem::path socket_path;
    std::filesystem::path executable_path;
    std::string token;
    std::filesystem::file_time_type executable_modified{};
    pid_t pid() const { return pid_; }
    std::filesystem::path pid_file() const;

    // Waits at most `timeout` for the process to end; true when it has.
    bool wait_exit(std::chrono::milliseconds timeout);
    void signal_group(int sig) const;

private:
    friend void stop_tool(ToolProcess&& tool);
    void reap_blocking();
    void remove_files() const;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    bool reaped_ = false;
};

// manifest.json of a tool folder (Io, Json), checked as below.
QappResult<Manifest> read_tool_manifest(const std::filesystem::path& folder);
// The package rules of validate_manifest (its message as a Manifest error),
// then the id, which names the tool's socket and pid files: a plain file
// name of letters, digits and "-_.@"; Manifest "invalid tool id: '...'"
// otherwise.
QappStatus check_tool_manifest(const Manifest& manifest);

QappResult<ToolProcess> launch_tool(const std::filesystem::path& folder, const LaunchOptions& options);

// SIGTERM to the group, SIGKILL to the process after 2 s; socket and pid
// file removed. Never fails.
void stop_tool(ToolProcess&& tool);

// Sends SIGTERM to each process named by a "*.pid" file in `folder` when
// that process runs the folder's executable, and deletes the pid files.
void kill_stale_tool_processes(const std::filesystem::path& folder);

// The executable's path; NotFound "no binary found".
QappResult<std::filesystem::path> resolve_tool_binary(const std::filesystem::path& folder);
// A regular file (no link), 500 MiB at most, executable, native (ELF,
// Mach-O or PE) and not a script.
QappStatus validate_tool_binary(const std::filesystem::path& path);

// The tool's data folder: <data dir>/appdata/agents/<name> for type "agent",
// else <data dir>/appdata/tools/<name>; <folder>/data without a data dir.
std::filesystem::path tool_data_folder(const std::filesystem::path& folder, const Manifest& manifest,
                                       const std::filesystem::path& data_dir);

// The tool's whole environment but its token, in order.
std::vector<std::pair<std::string, std::string>> sidecar_environment(const Manifest& manifest,
                                                                     const std::filesystem::path& folder,
                                                                     const std::filesystem::path& socket_path,
                                                                     const std::filesystem::path& data_folder,
                                                                     std::uint16_t port);

}  // namespace orvo::qapp
