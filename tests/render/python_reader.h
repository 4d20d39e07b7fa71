#pragma once
// Reads a produced document back with a Python script (python3-openpyxl,
// python3-docx): the bytes go to a file in a temporary folder, the script
// gets its path as its one argument and prints JSON.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::test {

// The script's printed JSON; a test failure (and null) when it does not run.
nlohmann::json read_back_with_python(std::string_view script, std::string_view bytes, std::string_view file_name);

}  // namespace orvo::test
