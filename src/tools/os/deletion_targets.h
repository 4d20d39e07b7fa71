#pragma once
// What a recursive deletion reaches, judged from its words: the targets
// after brace expansion, put behind the working folder the command line
// moved to, with "." and ".." resolved, and whether one of them is a vital
// folder (the root, the home folder, a system folder) or everything in one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools::os {

// The words a brace expression stands for ("{/,/usr}" -> "/", "/usr";
// "a{b,c}d" -> "abd", "acd"), the word itself when it has none; nothing when
// it stands for more than `limit` words, nests them deeper than 16 or is
// longer than 4096 bytes.
std::optional<std::vector<std::string>> expand_braces(std::string_view word, std::size_t limit = 256);

// The working folder after "cd {to}" from `cwd`. A folder is absolute, or
// relative to the folder the command line started in ("" is that folder
// itself, whose place is not known). "~" and "~/" come from HOME; a move
// that cannot be followed ("cd -", an unknown value) gives "".
std::string moved_folder(std::string_view cwd, const std::optional<std::string>& to);

// Whether deleting `target` (one word, braces expanded) from the working
// folder `cwd` removes a vital folder or everything in one: its absolute
// form, with trailing all-matching globs ("*", ".*", "*.*") cut off,
// matches a vital folder; or, relative to a start whose place is not known,
// it climbs to a folder holding the start ("..", "../../*").
bool deletes_vital_folder(std::string_view target, std::string_view cwd);

}  // namespace orvo::tools::os
