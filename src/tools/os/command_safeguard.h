#pragma once
// The hard limit on shell commands: destructive commands (privilege
// escalation, deleting the root file system, the home folder or a system
// folder, writing to devices, formatting or partitioning disks, fork bombs)
// are refused before anything runs, in the command itself and in a script
// the command runs. Text rules over the lower-cased text, then the rules over
// its parsed words (command_word_rules.h), plus bounded reads of scripts.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::os {

// The rule set over one text (lower-cased first): the "BLOCKED: " refusal of
// the first rule that fires, or nothing. Reads no file.
std::optional<std::string> check_destructive_command(std::string_view text);

// A shell call's input: its non-empty string `command`, trimmed, through the
// rule set; then the script it runs (a first word starting "./", "../" or
// "/", or the first non-option word after sh, bash, dash, zsh, ksh, source
// or "."), read from `cwd` when relative, when it is a regular UTF-8 file of
// at most 1,000,000 bytes; then the scripts run anywhere else in it (after a
// "cd", in a chain, fed to a shell by "<"). A hit inside a script ends in
// " (found inside the script {path as written})". The string `data` of a
// session write is judged the same way: it goes to a running shell. Every
// action is judged alike: the shell resource runs the command whatever the
// action word says. Deletions are judged from the call's absolute `cwd` and
// the folders the command moves to.
std::optional<std::string> check_command_safeguard(const nlohmann::json& input);

}  // namespace orvo::tools::os
