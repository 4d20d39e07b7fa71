/*
 * Starts helper programs with fork and execve and stops them again. start_quiet_child prepares
 * everything that allocates (merged environment, program path, argument array) before the fork, so
 * the child makes only system calls until execve. start_reporting_child builds on it, handing a
 * pipe's write end over as keep_fd and reading one line back. The caller keeps the pids and passes
 * them to stop_quiet_children, which also reaps them.
 */
#include "support/quiet_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orvo::test {

ExecEnvironment::ExecEnvironment(const std::map<std::string, std::string>& overrides) {
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives "A" and "b=c". emplace keeps the first of two
        // entries with the same name.
        if (eq != std::string_view::npos) merged_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (const auto& [k, v] : overrides) merged_[k] = v;
    for (const auto& [k, v] : merged_) text_.push_back(k + "=" + v);
    // Pointers are taken only once text_ is complete, because growing the vector could move the
    // strings they point into.
    for (auto& e : text_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
}

std::string ExecEnvironment::value(const std::string& name) const {
    const auto it = merged_.find(name);
    return it == merged_.end() ? std::string() : it->second;
}

pid_t start_quiet_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        const std::string& input, int out_fd, int keep_fd) {
    ExecEnvironment environment(env);
    std::string program = argv.empty() ? std::string() : argv[0];
    if (!program.empty() && program.find('/') == std::string::npos) {
        std::string path = environment.value("PATH");
        if (path.empty()) path = "/usr/bin:/bin";
        // With "/usr/bin:/bin" the first pass ends at 8 and tries "/usr/bin/<program>", the next
        // covers 9 to 13, and then from is 14 and the loop ends.
        for (std::size_t from = 0; from <= path.size();) {
            const auto to = std::min(path.find(':', from), path.size());
            const std::string candidate = path.substr(from, to - from) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            from = to + 1;
        }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out_fd >= 0 ? out_fd : null, 1);
        ::dup2(null, 2);
        // Clears close-on-exec, which would otherwise close the descriptor at execve.
        if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
        ::setpgid(0, 0);
        ::execve(program.c_str(), args.data(), environment.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    if (pid > 0 && !input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    return pid;
}

ReportingChild start_reporting_child(std::vector<std::string> argv) {
    ReportingChild child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return child;
    const std::string fd = std::to_string(fds[1]);
    for (auto& a : argv) {
        // The number written in holds no braces, so each pass removes one "{fd}" and the loop
        // ends.
        for (auto at = a.find("{fd}"); at != std::string::npos; at = a.find("{fd}")) a.replace(at, 4, fd);
    }
    child.pid = start_quiet_child(argv, {}, {}, -1, fds[1]);
    ::close(fds[1]);
    char c;
    while (child.pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') child.line += c;
    ::close(fds[0]);
    return child;
}

void stop_quiet_children(const std::vector<pid_t>& children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        ::kill(-*it, SIGTERM);
        ::kill(*it, SIGTERM);
        ::waitpid(*it, nullptr, 0);
    }
}

}  // namespace orvo::test
