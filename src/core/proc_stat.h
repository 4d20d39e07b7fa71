#pragma once
// The fields of a /proc/<pid>/stat text that the program reads: the state
// (3), the parent (4), the process group (5) and the start time (22, clock
// ticks since boot). The process name (field 2) may hold any character,
// parentheses and spaces included, so the fields are read after its last ')'.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::core {

struct ProcStat {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    std::uint64_t start_time = 0;
    char state = '?';
};

// None when the text is not of that form (a number with a sign included).
std::optional<ProcStat> parse_proc_stat(std::string_view stat);

// A process id as /proc names its folders: digits only, above 0.
std::optional<pid_t> parse_pid(std::string_view text);

// The same for a running process; none when it is gone.
std::optional<ProcStat> read_proc_stat(pid_t pid);

}  // namespace orvo::core
