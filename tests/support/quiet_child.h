#pragma once
// Service programs the tests start beside them (a bus daemon, an X server,
// fakes of desktop peers): each in a process group of its own, quiet, and
// stopped with everything it started.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace orvo::test {

// This process's environment with `overrides` set, ready for execve: built
// before a fork, because the tests have threads and a child that allocates
// between its fork and its exec can hang on a lock one of them held.
class ExecEnvironment {
public:
    explicit ExecEnvironment(const std::map<std::string, std::string>& overrides);
    char** data() { return pointers_.data(); }
    // The value of `name` in it, or empty.
    std::string value(const std::string& name) const;

private:
    std::map<std::string, std::string> merged_;
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Starts `argv` with `env` added to ours and `input` on its standard input
// (then end of file); standard output goes to `out_fd` when set, else with
// standard error to /dev/null; `keep_fd` stays open in it. -1 when it could
// not be forked.
pid_t start_quiet_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                        const std::string& input = {}, int out_fd = -1, int keep_fd = -1);

// Starts `argv` as above with the write end of a pipe open in it, "{fd}" in
// any argument standing for that descriptor, and reads the first line the
// child writes there (an address, a display number). The pid is -1 when it
// could not be started; the line is empty when the child wrote none.
struct ReportingChild {
    pid_t pid = -1;
    std::string line;
};
ReportingChild start_reporting_child(std::vector<std::string> argv);

// SIGTERM to each child's process group, the last started first, then
// waits for each.
void stop_quiet_children(const std::vector<pid_t>& children);

}  // namespace orvo::test
