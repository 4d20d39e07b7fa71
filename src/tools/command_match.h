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
bool is_command_approved(std::span<const std::string> approved, std::string_view command);

}  // namespace orvo::tools
