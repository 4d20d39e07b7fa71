/*
 * Runs a shell command to its end and returns its standard output with the wait status from
 * pclose; standard error is not captured.
 */
#include "command_output.h"

#include <cstdio>

namespace orvo::test {

CommandOutput command_output(const std::string& command) {
    CommandOutput out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.text.append(buf, n);
    out.status = ::pclose(pipe);
    return out;
}

}  // namespace orvo::test
