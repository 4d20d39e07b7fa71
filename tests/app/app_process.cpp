/*
 * Starts the program, waits up to the timeout, then collects exit code and output.
 */
#include "app_process.h"

namespace orvo::app::test {

RunResult run_to_end(AppProcess::Options options, std::chrono::milliseconds timeout) {
    AppProcess p(std::move(options));
    RunResult r;
    r.code = p.wait_exit(timeout);
    r.output = p.output();
    return r;
}

}  // namespace orvo::app::test
