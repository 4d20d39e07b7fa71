#pragma once
// Whether a process a test watches has ended.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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

// The processes below `root` (its children, theirs, ...), from /proc.
inline std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, ppid
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        all.emplace_back(std::stoi(name), std::atoi(stat.c_str() + close + 4));
    }
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == out[i]) out.push_back(pid);
    out.erase(out.begin());
    return out;
}

// A live process this test process started (directly or below one it
// started) whose command line holds every one of `words` and none of
// `unless`; -1 when there is none. What a test may stop: never a process
// found by its name alone, which could be another run's.
inline pid_t own_process_naming(std::initializer_list<std::string> words,
                                std::initializer_list<std::string> unless = {}) {
    for (pid_t pid : descendants(::getpid())) {
        const std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        bool all = !cmd.empty() && !process_gone(pid);
        for (const auto& w : words) all = all && cmd.find(w) != std::string::npos;
        for (const auto& w : unless) all = all && cmd.find(w) == std::string::npos;
        if (all) return pid;
    }
    return -1;
}

}  // namespace orvo::test
