#pragma once
// Starts the real program with a data directory and port of the test's
// choosing (the shared fixture picks both itself), for runs that must share
// a data directory or meet a taken port.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "support/program_process.h"

namespace orvo::server::test {

class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& home, std::uint16_t port,
                  const std::map<std::string, std::string>& env = {});

    bool started() const { return process_.started(); }
    // True once GET /health answered 200 within the time-out; false when the
    // program exited first or never answered.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
        return process_.wait_ready(port_, timeout);
    }
    // The waitpid status once the program ended within the time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        process_.wait_exit(timeout);
        return process_.status();
    }
    void signal(int sig) const { process_.signal(sig); }
    std::string output() const { return process_.output(); }
    pid_t pid() const { return process_.pid(); }
    std::uint16_t port() const { return port_; }

private:
    static orvo::test::ProgramProcess::Options options_for(const std::filesystem::path& home, std::uint16_t port,
                                                           const std::map<std::string, std::string>& env);
    std::uint16_t port_;
    orvo::test::ProgramProcess process_;
};

// The exit code in a waitpid status; -1 when there is none (no status, or
// the program ended on a signal).
inline int exit_code(std::optional<int> status) {
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
}

// Whether `parts` stand in `text` one after another, in this order.
inline bool in_order(const std::string& text, std::initializer_list<std::string> parts) {
    std::size_t at = 0;
    for (const auto& p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

}  // namespace orvo::server::test
