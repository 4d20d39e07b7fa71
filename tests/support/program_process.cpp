/*
 * Starts the program with posix_spawn and follows it through its pid, its saved exit status and
 * its log file. The constructor builds environment, arguments and file actions; a failure leaves
 * pid_ at -1 and a reason in error_, and the other methods check pid_ before they touch the
 * process. wait_exit is the one place that reaps the child, and wait_ready and stop rely on it.
 * Readiness takes both an answer over HTTP and proof from /proc that the listening socket belongs
 * to this child.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/env.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace orvo::test {

ProgramProcess::ProgramProcess(Options options) {
    auto binary = core::env::get("ORVO_BINARY");
    if (!binary || binary->empty()) {
        error_ = "ORVO_BINARY is not set";
        return;
    }
    // The pid keeps log names apart between test processes running at once, the counter between
    // handles within one process.
    static std::atomic<int> counter{0};
    log_ = std::filesystem::temp_directory_path() /
           ("orvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
    // Inherited values are dropped before the options are applied, so a test can still set one of
    // the dropped names itself.
    auto vars = core::env::snapshot();
    // The program runs headless unless a test names a display: on a desktop it
    // would otherwise open its window.
    for (const char* name : {"ORVO_HOST", "ORVO_ALLOW_REMOTE", "ORVO_LOG", "APP_DOMAIN", "ORVO_DATA_DIR", "DISPLAY",
                             "WAYLAND_DISPLAY"}) {
        vars.erase(name);
    }
    for (const auto& [k, v] : options.env) {
        if (v == kUnset) vars.erase(k);
        else vars[k] = v;
    }
    std::vector<std::string> text;
    for (const auto& [k, v] : vars) text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once `text` is complete: a later push_back could move the strings
    // and leave them dangling. The same holds for `args` below.
    for (auto& t : text) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{*binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error shares the open file of standard output, and so its offset; opening the log
    // twice would let the two streams overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child inherits the signal mask of the thread that spawns it. An empty mask makes sure
    // SIGTERM is not blocked, or stop() would have to wait out its grace period.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&pid_, binary->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0) {
        pid_ = -1;
        error_ = "could not start " + *binary + ": " + std::strerror(rc);
    }
}

ProgramProcess::~ProgramProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove(log_, ec);
}

// A child can be reaped once, so the status is kept and later calls answer from it. A time-out of
// zero polls a single time without sleeping. An exit with code 3 gives 3, a death by SIGKILL gives
// -1.
std::optional<int> ProgramProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_ && pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

namespace {

// The inodes of the sockets listening on `port` on this machine, from the
// kernel's TCP tables.
std::set<std::string> listening_inodes(std::uint16_t port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
                continue;
            }
            auto colon = local.rfind(':');
            // State 0A is a listening socket. The port follows the last colon in hexadecimal:
            // 0100007F:1F90 is port 8080.
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

}  // namespace

bool ProgramProcess::listens_on(std::uint16_t port) const {
    if (pid_ <= 0) return false;
    auto inodes = listening_inodes(port);
    if (inodes.empty()) return false;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing,
    // and the answer is false.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        // The link reads like socket:[12345]: 14 characters, of which 8 come before the inode and
        // 1 after, so substr(8, 5) gives 12345.
        if (target.starts_with("socket:[") && target.ends_with("]") &&
            inodes.contains(target.substr(8, target.size() - 9))) {
            return true;
        }
    }
    return false;
}

bool ProgramProcess::wait_ready(std::uint16_t port, std::chrono::milliseconds timeout) {
    net::HttpClient http(net::HttpClient::Options{.connect_timeout = std::chrono::milliseconds(1'000),
                                                  .timeout = std::chrono::milliseconds(2'000)});
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_exit(std::chrono::milliseconds(0))) return false;
        // Another test's server may hold the port while this program is
        // still starting (it then fails to bind and ends): only an answer
        // from a listener this program owns counts.
        auto r = http.get(url);
        if (r && r->status == 200 && listens_on(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ProgramProcess::signal(int sig) const {
    // Once the child is reaped the kernel may give its pid to another process, so a saved status
    // blocks the signal.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// None when the program was not started; the saved status, without a signal, when it had already
// been reaped.
std::optional<int> ProgramProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return std::nullopt;
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(grace)) {
            ::kill(pid_, SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
    }
    return status_;
}

std::string ProgramProcess::output() const { return read_file(log_); }

}  // namespace orvo::test
