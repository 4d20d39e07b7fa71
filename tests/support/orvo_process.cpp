#include "support/orvo_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/env.h"
#include "net/http_client.h"

namespace orvo::test {

std::uint16_t pick_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

OrvoProcess::OrvoProcess() : OrvoProcess(Options{}) {}

OrvoProcess::OrvoProcess(Options options) {
    // Another test may take the port between our check and the program's
    // bind: try a few ports.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        if (start_once(options)) return;
        stop(std::chrono::milliseconds(2'000));
    }
}

OrvoProcess::~OrvoProcess() { stop(); }

std::string OrvoProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string OrvoProcess::output() const { return read_file(scratch_ / "output.log"); }

bool OrvoProcess::start_once(const Options& options) {
    auto binary = core::env::get("ORVO_BINARY");
    if (!binary || binary->empty()) {
        error_ = "ORVO_BINARY is not set";
        return false;
    }
    port_ = pick_free_port();
    if (port_ == 0) {
        error_ = "no free port";
        return false;
    }
    auto vars = core::env::snapshot();
    for (const auto& [k, v] : options.env) vars[k] = v;
    vars["ORVO_PORT"] = std::to_string(port_);
    vars["ORVO_HOME"] = home_.path().string();
    vars["NO_COLOR"] = "1";
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = *binary;
    char* argv[] = {arg0.data(), nullptr};

    std::string log_path = (scratch_ / "output.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&pid_, binary->c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        pid_ = -1;
        error_ = "could not start " + *binary + ": " + std::strerror(rc);
        return false;
    }

    net::HttpClient http(net::HttpClient::Options{.connect_timeout = std::chrono::milliseconds(1'000),
                                                  .timeout = std::chrono::milliseconds(2'000)});
    auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the program exited during start-up: " + output();
            return false;
        }
        auto r = http.get(base_url() + "/health");
        if (r && r->status == 200) {
            ready_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "no answer on /health in time: " + output();
    return false;
}

std::optional<int> OrvoProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || r < 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    ready_ = false;
    return status;
}

}  // namespace orvo::test
