#pragma once
// Strict readers of the os tool's input: the head (resource and action) the
// dispatcher reads first, and the file resource's record. Both refuse a
// member of the wrong type, `null` included, instead of guessing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/os/os_error.h"

namespace orvo::tools::os {

struct OsHead {
    std::string resource;  // "" when absent
    std::string action;
};

// Only an object reads; the error (InvalidInput, as every reader's here)
// names what was wrong ("missing field
// `action`", "invalid type: null, expected a string").
std::expected<OsHead, OsError> read_os_head(const nlohmann::json& input);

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
std::expected<FileInput, OsError> read_file_input(const nlohmann::json& input);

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

std::expected<ShellInput, OsError> read_shell_input(const nlohmann::json& input);

// The organizer resources' record (mail, contacts, calendar, reminders).
// Texts are kept as sent; numbers are JSON integers within their range,
// absent or null giving none.
struct OrganizerInput {
    std::string action;
    std::string resource;
    std::vector<std::string> to;  // a text or a list of texts; empty texts dropped
    std::vector<std::string> cc;  // a list of texts only
    std::string subject;
    std::string body;
    std::string mailbox;
    std::string account;
    std::string query;
    std::string name;
    std::string email;
    std::string phone;
    std::string company;
    std::string notes;
    std::string calendar;
    std::string date;
    std::string end_date;
    std::string location;
    std::string title;
    std::optional<std::int64_t> days;
    std::string repeat;
    std::optional<std::int32_t> interval;
    std::string end_repeat;
    std::string repeat_days;  // also read as `weekdays`
    std::string list;
    std::string due_date;
    std::optional<std::int32_t> priority;
    std::optional<std::int64_t> limit;
};

// From an object (unknown members ignored; `repeat_days` and `weekdays`
// together are a duplicate) or from an array of at most 28 members in the
// record's order.
std::expected<OrganizerInput, OsError> read_organizer_input(const nlohmann::json& input);

// `to`: null or "" gives none, a text one, a list its non-empty texts.
std::expected<std::vector<std::string>, OsError> read_string_or_list(const nlohmann::json& value);

// A count as the actions use it: 0 for values of 2^63 and above.
std::uint64_t positive_count(std::uint64_t value);

// "string \"x\"", "integer `5`", "null", ... (the found side of a message).
std::string describe_json_value(const nlohmann::json& value);

}  // namespace orvo::tools::os
