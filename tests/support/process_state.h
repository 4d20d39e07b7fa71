#pragma once
// Whether a process a test watches has ended.
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/temp_dir.h"

namespace orvo::test {

// Ended, or a zombie that nobody has reaped yet.
inline bool process_gone(pid_t pid) {
    const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
    return line.empty() || line.find(") Z") != std::string::npos;
}

// Live processes whose command line holds every one of `words`.
inline int processes_naming(std::initializer_list<std::string> words) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = read_file(e.path() / "cmdline");
        bool all = !cmd.empty();
        for (const auto& w : words) all = all && cmd.find(w) != std::string::npos;
        if (all && !process_gone(std::stoi(name))) ++n;
    }
    return n;
}

}  // namespace orvo::test
