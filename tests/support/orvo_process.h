#pragma once
// Starts the real program (ORVO_BINARY) on a free loopback port with a
// temporary data directory, waits until GET /health answers, and stops it
// (SIGTERM, then SIGKILL) when the fixture goes away.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "support/program_process.h"
#include "support/temp_dir.h"

namespace orvo::test {

class OrvoProcess {
public:
    struct Options {
        std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
        std::chrono::milliseconds start_timeout{30'000};
        std::vector<std::string> args;  // after the program's name
    };

    OrvoProcess();
    explicit OrvoProcess(Options options);
    ~OrvoProcess();
    OrvoProcess(const OrvoProcess&) = delete;
    OrvoProcess& operator=(const OrvoProcess&) = delete;

    // True once /health answered 200; otherwise error() says why.
    bool running() const { return process_ && ready_; }
    const std::string& error() const { return error_; }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    const std::filesystem::path& home() const { return home_.path(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // What the program wrote to stdout and stderr so far.
    std::string output() const;

    // SIGTERM, then SIGKILL after `grace`; the exit status as waitpid gives
    // it (decode with WIFEXITED/WEXITSTATUS), or nothing when not running.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(10'000));

    // Stops the program and starts it again with the same options on the
    // same data directory (and a new port); true once /health answered.
    bool restart();

private:
    Options options_;
    bool start_once(const Options& options);
    TempDir home_;
    std::unique_ptr<ProgramProcess> process_;
    std::uint16_t port_ = 0;
    bool ready_ = false;
    std::string error_;
};

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t pick_free_port();

// A port on 127.0.0.1 that refuses connections for as long as this lives: a
// socket is bound to it and never listens, so nothing else can take it (a
// port that was merely free a moment ago may be taken by another test).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace orvo::test
