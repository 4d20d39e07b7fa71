#pragma once
// Strict readers of the os tool's input: the head (resource and action) the
// dispatcher reads first, and the file resource's record. Both refuse a
// member of the wrong type, `null` included, instead of guessing.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

struct OsHead {
    std::string resource;  // "" when absent
    std::string action;
};

// Only an object reads; the message names what was wrong ("missing field
// `action`", "invalid type: null, expected a string").
std::expected<OsHead, std::string> read_os_head(const nlohmann::json& input);

struct FileInput {
    std::string action;
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    std::string content;
    bool append = false;
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
    std::string pattern;
    std::string glob;
    std::string dir;
    bool case_insensitive = false;
    std::string output_mode;
    std::uint64_t context_before = 0;
    std::uint64_t context_after = 0;
};

// Unknown members are ignored; after reading, an empty `path` takes `dir`.
std::expected<FileInput, std::string> read_file_input(const nlohmann::json& input);

// The shell side's record. Integers must be JSON integers within signed
// 64 bits; absent members are "", 0 or false.
struct ShellInput {
    std::string resource;
    std::string action;
    std::string command;
    std::int64_t timeout = 0;
    std::string cwd;
    bool background = false;
    std::int64_t pid = 0;
    std::string signal;
    std::string filter;
    std::string session_id;
    std::string data;
};

std::expected<ShellInput, std::string> read_shell_input(const nlohmann::json& input);

// A count as the actions use it: 0 for values of 2^63 and above.
std::uint64_t positive_count(std::uint64_t value);

// "string \"x\"", "integer `5`", "null", ... (the found side of a message).
std::string describe_json_value(const nlohmann::json& value);

}  // namespace orvo::tools::os
