#pragma once
// Whether a shell command is covered by the user's approved commands, so
// that it runs without asking.
#include <span>
#include <string>
#include <string_view>

namespace orvo::tools {

// No for a command holding a line feed or one of $ & ( ) ; < > | ` (a
// chained or redirected command is never covered). Otherwise yes when an
// entry is the trimmed command, the command's words joined by one space,
// or a program pattern (what command_approval_prefix keeps for a prefix
// approval) that the command's first word or first two words equal. An
// entry kept for one exact command covers only that command.
//
// Never covered either: a command that names a sensitive path of the file
// tools (keys, credentials, shell start-up files; relative words taken from
// `cwd` when given, else from ours), or that searches recursively (grep -r,
// diff -r) through the home folder, an ancestor of it, or /etc.
bool is_command_approved(std::span<const std::string> approved, std::string_view command,
                         std::string_view cwd = {});

// Whether that second rule keeps a grant from covering `command`: it names
// a sensitive path, searches recursively through one, or does not split
// into words.
bool command_reaches_sensitive_path(std::string_view command, std::string_view cwd = {});

}  // namespace orvo::tools
