#pragma once
// Whether a process a test watches has ended.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace orvo::test {

// The text of a /proc file, empty when the process is gone. Any process may
// end between the open and the read, which the kernel then fails with ESRCH
// (a stream would throw), so this reads with plain calls.
inline std::string proc_text(const std::filesystem::path& p) {
    std::string text;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Ended, or a zombie that nobody has reaped yet.
inline bool process_gone(pid_t pid) {
    const std::string line = proc_text("/proc/" + std::to_string(pid) + "/stat");
    return line.empty() || line.find(") Z") != std::string::npos;
}

// Live processes whose command line holds every one of `words`.
inline int processes_naming(std::initializer_list<std::string> words) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = proc_text(e.path() / "cmdline");
        bool all = !cmd.empty();
        for (const auto& w : words) all = all && cmd.find(w) != std::string::npos;
        if (all && !process_gone(std::stoi(name))) ++n;
    }
    return n;
}

}  // namespace orvo::test
