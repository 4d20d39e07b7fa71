#pragma once
// Whether a process a test watches has ended.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace orvo::test {

// Ended, or a zombie that nobody has reaped yet.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
}

}  // namespace orvo::test
