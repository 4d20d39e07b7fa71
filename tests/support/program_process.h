#pragma once
// Runs the real program (ORVO_BINARY) as a child with chosen arguments,
// environment and working directory; its standard output and error go to
// one file. Destroying the handle stops a child that still runs (SIGTERM,
// then SIGKILL).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// As a value in ProgramProcess::Options::env: remove the variable.
inline constexpr const char* kUnset = "\x01unset";

class ProgramProcess {
public:
    struct Options {
        std::vector<std::string> args;
        // Added to the inherited environment; kUnset removes a variable.
        // Variables that change where the program listens or logs
        // (ORVO_HOST, ORVO_ALLOW_REMOTE, ORVO_LOG, APP_DOMAIN, ORVO_DATA_DIR)
        // are never inherited.
        std::map<std::string, std::string> env;
        std::filesystem::path cwd;
    };
    explicit ProgramProcess(Options options);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Why the start failed, when it did.
    const std::string& error() const { return error_; }
    // The exit code once the program ended within the time-out; -1 when it
    // ended on a signal (see status()).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The waitpid status once the program has ended.
    std::optional<int> status() const { return status_; }
    // True once GET /health on the port answered 200 and the listener there
    // is this program's; false when the program ended first or the time-out
    // passed.
    bool wait_ready(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Whether this program holds a socket listening on `port`.
    bool listens_on(std::uint16_t port) const;
    void signal(int sig) const;
    // SIGTERM, then SIGKILL after `grace`; the waitpid status.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    std::string output() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    std::optional<int> status_;
    std::string error_;
};

}  // namespace orvo::test
