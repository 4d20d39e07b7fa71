#pragma once
// The hard limit on shell commands: destructive commands (privilege
// escalation, deleting the root file system, writing to devices, formatting
// or partitioning disks, fork bombs) are refused before anything runs, in
// the command itself and in a script the command runs. Pure text tests,
// plus one bounded read of such a script.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

// The rule set over one text (lower-cased first): the "BLOCKED: " refusal of
// the first rule that fires, or nothing.
std::optional<std::string> check_destructive_command(std::string_view text);

// A shell call's input: its non-empty string `command`, trimmed, through the
// rule set; then the script it runs (a first word starting "./", "../" or
// "/", or the first non-option word after sh, bash, dash, zsh, ksh, source
// or "."), read from `cwd` when relative, when it is a regular UTF-8 file of
// at most 1,000,000 bytes. A hit inside the script ends in " (found inside
// the script {path as written})". Every action is judged alike: the shell
// resource runs the command whatever the action word says.
std::optional<std::string> check_command_safeguard(const nlohmann::json& input);

}  // namespace orvo::tools::os
