#pragma once
// The command safeguard's rules over parsed words. Every simple command of a
// text (in a chain, a pipeline, a subshell, $(...) or `...`) is judged by the
// base name of the program it runs, behind variable assignments and command
// wrappers (env, nohup, timeout, xargs, find -exec, ...), with its options in
// any order and spelling, and by its redirections. A text handed to a shell
// or an interpreter (bash -c, eval, python -c, a here-document, a script
// file) is judged again; what a shell would read from a pipe, and a command
// name made by an expansion whose value is not known, is refused.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::os {

struct WordRules {
    // The whole rule set over a nested text (a bash -c argument, a script),
    // at the given nesting depth, run from the working folder `start` (as
    // start_dir below).
    std::function<std::optional<std::string>(std::string_view text, int depth, const std::string& start)> judge_text;
    // Judge the commands themselves. Off: only look into the scripts they
    // run (the text was judged already).
    bool commands = true;
    // When set, scripts that the commands run are read (relative paths from
    // this folder) and judged; a hit ends in " (found inside the script
    // {path as written})".
    std::optional<std::string> script_dir;
    int depth = 0;
    // The working folder the text starts in: absolute, or "" when its place
    // is not known. A "cd" or "pushd" of the text moves it; deletions are
    // judged from where it is.
    std::string start_dir;
};

// Deeper nesting of texts handed to shells is refused as unchecked.
inline constexpr int kMaxCommandNesting = 8;

std::optional<std::string> judge_command_words(std::string_view text, const WordRules& rules);

// A script's text when `path` is a regular UTF-8 file of at most 1,000,000
// bytes (opened without blocking, so a pipe or device is never waited on).
std::optional<std::string> read_script_text(const std::string& path);

// A script path as the shell takes it: "~" or a leading "~/" from HOME, a
// relative path from `dir`.
std::string script_path_from(std::string_view word, const std::string& dir);

}  // namespace orvo::tools::os
