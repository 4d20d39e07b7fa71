#pragma once
// Runs the real program (ORVO_BINARY) with chosen arguments, environment and
// working directory; standard output and error go to one file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::app::test {

inline constexpr const char* kUnset = "\x01unset";

class AppProcess {
public:
    struct Options {
        std::vector<std::string> args;
        // Added to the inherited environment; kUnset removes a variable.
        std::map<std::string, std::string> env;
        std::filesystem::path cwd;
    };
    explicit AppProcess(Options options);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code once the program ended within the time-out; -1 when it
    // ended on a signal (see status()).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::optional<int> status() const { return status_; }
    // True once GET /health on the port answered as Orvo.
    bool wait_ready(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int sig) const;
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    std::optional<int> status_;
};

// Exit code of a run that must end by itself.
struct RunResult {
    std::optional<int> code;
    std::string output;
};
RunResult run_to_end(AppProcess::Options options, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace orvo::app::test
