/*
 * Writes the document and the script side by side, runs the script on the document and turns its
 * output into JSON.
 */
#include "python_reader.h"

#include <gtest/gtest.h>

#include "command_output.h"
#include "support/temp_dir.h"

namespace orvo::test {

nlohmann::json read_back_with_python(std::string_view script, std::string_view bytes, std::string_view file_name) {
    TempDir dir;
    // The name must differ from read.py, or the script would overwrite the document.
    const auto doc = dir.write(std::string(file_name), std::string(bytes));
    const auto py = dir.write("read.py", std::string(script));
    // Debian's interpreter, where the python3-* packages are installed.
    const std::string command = "/usr/bin/python3 '" + py.string() + "' '" + doc.string() + "' 2>&1";
    const CommandOutput out = command_output(command);
    // Parsing without exceptions gives a discarded value on bad output, and stderr is mixed in, so
    // a printed warning also counts as bad.
    auto parsed = nlohmann::json::parse(out.text, nullptr, false);
    if (out.status != 0 || parsed.is_discarded()) {
        ADD_FAILURE() << "the read-back script failed (" << out.status << "):\n" << out.text;
        return nullptr;
    }
    return parsed;
}

}  // namespace orvo::test
