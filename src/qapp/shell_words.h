#pragma once
// The words of a plugin command line, split as a POSIX shell splits them but
// without any expansion: no variables, globs or command substitution, and
// no shell ever runs. The words become the arguments of the plugin's own
// executable.
//
//   split_plugin_command("pre-send --mode 'a b'")  // pre-send, --mode, a b
#include <string>
#include <string_view>
#include <vector>

namespace orvo::qapp {

// Blanks (space, tab, line feed) separate words; single quotes keep their
// text literally; inside double quotes a backslash escapes only " $ ` \ and
// a line feed (an escaped line feed disappears) and stays before any other
// character; outside quotes a backslash takes the next character literally;
// a # at the start of a word begins a comment to the end of the line.
// A line that cannot be split so (an open quote, a trailing backslash) is
// split at runs of white space instead, quotes kept in the words. Empty or
// blank text gives no words.
std::vector<std::string> split_plugin_command(std::string_view line);

// Words between runs of Unicode white space, nothing quoted or escaped.
std::vector<std::string> split_at_white_space(std::string_view line);

}  // namespace orvo::qapp
