#pragma once
// Whether a process a test watches has ended.
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <string>

namespace orvo::test {

// Ended, or a zombie that nobody has reaped yet.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
}

// Live processes whose command line holds every one of `words`.
inline int processes_naming(std::initializer_list<std::string> words) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool all = !cmd.empty();
        for (const auto& w : words) all = all && cmd.find(w) != std::string::npos;
        if (all && !process_gone(std::stoi(name))) ++n;
    }
    return n;
}

}  // namespace orvo::test
