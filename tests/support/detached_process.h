#pragma once
// A program started the way a run that died leaves its children behind:
// its parent ends at once, so it is adopted (by PID 1, or by a subreaper
// above the test). The handle kills it when it goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

class DetachedProcess {
public:
    // `env` is the whole environment ("NAME=value" entries).
    DetachedProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env);
    ~DetachedProcess();
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // -1 when it could not be started.
    pid_t pid() const { return pid_; }
    // True once its command line names its program (its exec is done).
    bool wait_running() const;
    // Its command line still names its program.
    bool running() const;

private:
    std::filesystem::path program_;
    pid_t pid_ = -1;
};

// A copy of /bin/sleep at `path` (folders created), so that the command
// line of what runs it names that path.
std::filesystem::path copy_of_sleep(const std::filesystem::path& path);

}  // namespace orvo::test
