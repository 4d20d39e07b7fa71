#include "python_reader.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvo::test {

nlohmann::json read_back_with_python(std::string_view script, std::string_view bytes, std::string_view file_name) {
    TempDir dir;
    const auto doc = dir.write(std::string(file_name), std::string(bytes));
    const auto py = dir.write("read.py", std::string(script));
    // Debian's interpreter, where the python3-* packages are installed.
    const std::string command = "/usr/bin/python3 '" + py.string() + "' '" + doc.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start python3";
        return nullptr;
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (status != 0 || parsed.is_discarded()) {
        ADD_FAILURE() << "the read-back script failed (" << status << "):\n" << out;
        return nullptr;
    }
    return parsed;
}

}  // namespace orvo::test
