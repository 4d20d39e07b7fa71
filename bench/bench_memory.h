#pragma once
// The resident-set figures of this process that the benchmarks report.
#include <fstream>
#include <string>

namespace orvo::bench {

// Status lines of /proc/self/status, in KiB.
inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// Starts a new peak (VmHWM) from the current resident set.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvo::bench
