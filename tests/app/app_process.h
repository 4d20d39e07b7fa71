#pragma once
// The real program as a child process, for the process-entry tests.
#include <chrono>
#include <optional>
#include <string>

#include "support/program_process.h"

namespace orvo::app::test {

using orvo::test::kUnset;
using AppProcess = orvo::test::ProgramProcess;

// Exit code of a run that must end by itself.
struct RunResult {
    std::optional<int> code;
    std::string output;
};
RunResult run_to_end(AppProcess::Options options, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace orvo::app::test
