#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/env.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace orvo::server::test {

ServerProcess::ServerProcess(const std::filesystem::path& home, std::uint16_t port,
                             const std::map<std::string, std::string>& env)
    : port_(port) {
    static int counter = 0;
    log_ = home.parent_path() / ("orvo-output-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
    auto binary = core::env::get("ORVO_BINARY");
    if (!binary) return;
    auto vars = core::env::snapshot();
    vars.erase("ORVO_HOST");
    vars.erase("ORVO_ALLOW_REMOTE");
    vars["ORVO_PORT"] = std::to_string(port);
    vars["ORVO_HOME"] = home.string();
    vars["NO_COLOR"] = "1";
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> text;
    for (const auto& [k, v] : vars) text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : text) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string arg0 = *binary;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, binary->c_str(), &fa, &attr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    std::filesystem::remove(log_, ec);
}

bool ServerProcess::wait_ready(std::chrono::milliseconds timeout) {
    net::HttpClient http(net::HttpClient::Options{.connect_timeout = std::chrono::milliseconds(1'000),
                                                  .timeout = std::chrono::milliseconds(2'000)});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_exit(std::chrono::milliseconds(0))) return false;
        auto r = http.get("http://127.0.0.1:" + std::to_string(port_) + "/health");
        if (r && r->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = st;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ServerProcess::signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string ServerProcess::output() const { return orvo::test::read_file(log_); }

}  // namespace orvo::server::test
