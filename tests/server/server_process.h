#pragma once
// Starts the real program with a data directory and port of the test's
// choosing (the shared fixture picks both itself), for runs that must share
// a data directory or meet a taken port.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvo::server::test {

class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& home, std::uint16_t port,
                  const std::map<std::string, std::string>& env = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // True once GET /health answered 200 within the time-out; false when the
    // program exited first or never answered.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000));
    // The waitpid status once the program ended within the time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    std::string output() const;
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_;
    std::filesystem::path log_;
    std::optional<int> status_;
};

}  // namespace orvo::server::test
