#pragma once
// What a shell command prints on standard output (the tests' read-back
// tools: python3, pdftotext, chromium), and its wait status.
#include <string>

namespace orvo::test {

struct CommandOutput {
    std::string text;
    int status = -1;
};

CommandOutput command_output(const std::string& command);

}  // namespace orvo::test
