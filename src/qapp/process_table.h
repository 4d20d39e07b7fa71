#pragma once
// The processes of the machine as /proc shows them (what `ps -A -o
// pid,ppid,command` lists), and a handle that signals only the process that
// was listed, never a later one that reused its id.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/proc_stat.h"
#include "core/process.h"

namespace orvo::qapp {

struct ListedProcess {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    std::uint64_t start_time = 0;  // clock ticks since boot (field 22 of stat)
    // The arguments joined by spaces, as UTF-8 (invalid bytes become U+FFFD);
    // empty for kernel threads and zombies.
    std::string command;
};

// The stat fields of a process (core's reader of /proc/<pid>/stat).
using StatFields = core::ProcStat;
using core::parse_proc_stat;

// A /proc/<pid>/cmdline text as ps shows the command: the NUL-separated
// arguments joined by single spaces.
std::string command_from_cmdline(std::string_view cmdline);

// The value of `name` in a /proc/<pid>/environ text (NUL-separated
// name=value pairs); none when it is not there.
std::optional<std::string> environ_value(std::string_view environ, std::string_view name);

// Every process /proc lists now, this one included; processes that end
// while they are read are left out. Fails only when /proc cannot be read.
std::expected<std::vector<ListedProcess>, std::error_code> list_processes();

// The value of an environment variable of another process of ours, and the
// path of its executable; none when they cannot be read.
std::optional<std::string> process_environ_value(pid_t pid, std::string_view name);
std::optional<std::string> process_executable(pid_t pid);

// One process held by a pidfd. Signals go through the pidfd, so they reach
// this process or nothing. Without pidfds (an old kernel) the start time is
// checked before each signal instead.
class ProcessHandle {
public:
    // The process `pid`, when it exists and, if `start_time` is given, is
    // still the process that had that start time.
    static std::optional<ProcessHandle> open(pid_t pid, std::optional<std::uint64_t> start_time = std::nullopt);

    pid_t pid() const { return pid_; }
    // It led a process group of its own (other than ours) when opened.
    bool leads_group() const { return leads_group_; }
    // Not reaped yet (a zombie still counts).
    bool exists() const;
    // To the process alone; false when it is gone.
    bool signal(int sig) const;
    // To its whole group when it leads one, else to the process alone. The
    // group is signalled after the leader has gone too (its children may
    // still run), unless the leader's id now belongs to another process.
    void signal_group(int sig) const;

private:
    ProcessHandle(pid_t pid, std::uint64_t start_time, bool leads_group, core::OwnedFd fd)
        : pid_(pid), start_time_(start_time), leads_group_(leads_group), pidfd_(std::move(fd)) {}
    pid_t pid_ = 0;
    std::uint64_t start_time_ = 0;
    bool leads_group_ = false;
    core::OwnedFd pidfd_;
};

}  // namespace orvo::qapp
