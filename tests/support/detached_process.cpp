/*
 * Starts a program through a double fork: the middle process ends at once, which orphans the
 * program, and a pipe brings its pid back to the constructor. Later checks and the final kill
 * first compare that pid's command line in /proc with the program's path.
 */
#include "support/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::test {

DetachedProcess::DetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env)
    : program_(program) {
    // The arrays are built before fork() so that the children need no allocation, which could hang
    // if another thread held the allocator's lock.
    const std::string path = program.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        (void)!::write(fds[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (middle > 0) {
        // If the second fork fails, the middle process sends -1, so pid_ ends as -1 then too.
        if (::read(fds[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
        ::waitpid(middle, nullptr, 0);
    }
    ::close(fds[0]);
}

DetachedProcess::~DetachedProcess() {
    if (running()) ::kill(pid_, SIGKILL);
}

// Arguments in cmdline end with a NUL, so the added one makes the whole path match: /t/sleep does
// not match /t/sleep2.
bool DetachedProcess::running() const {
    return pid_ > 0 && read_file("/proc/" + std::to_string(pid_) + "/cmdline").starts_with(program_.string() + '\0');
}

bool DetachedProcess::wait_running() const {
    return pid_ > 0 && eventually([&] { return running(); }, std::chrono::seconds(10));
}

std::filesystem::path copy_of_sleep(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace orvo::test
