#pragma once
// The shell word splitter: a command text read the way bash reads it, far
// enough to judge what it runs. Quotes, backslashes and "#" comments are
// removed as the shell removes them; with operators on, the text is also cut
// into simple commands at ; & && || | and line breaks, subshells, $(...),
// `...` and <(...) are entered (their commands are listed as well), and
// redirections and here-documents are set apart from the words. Nothing is
// expanded: a word that holds an expansion says so.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools::os {

struct ShellWord {
    // The text with quotes removed. A plain variable ($name or ${name})
    // stands in it as kVarOpen, the name, kVarClose, so that it can be
    // filled in later; its name is in `vars`.
    std::string text;
    std::vector<std::string> vars;
    // Holds an expansion whose value cannot be known from the text: a
    // command substitution, arithmetic, ${...} with an operator, $1, $@...;
    // or a variable beside a byte of the text that is kVarOpen or kVarClose.
    bool opaque = false;
    // Where the word stands in the text, quotes included.
    std::size_t begin = 0;
    std::size_t end = 0;
};

inline constexpr char kVarOpen = '\x01';
inline constexpr char kVarClose = '\x02';

struct ShellRedirect {
    std::string op;  // ">", ">>", ">|", "&>", "&>>", "<", "<>", "<<", "<<-", "<<<", ">&", "<&"
    ShellWord target;
};

struct SimpleCommand {
    std::vector<ShellWord> words;
    std::vector<ShellRedirect> redirects;
    bool reads_pipe = false;  // a "|" feeds its standard input
    std::optional<std::string> heredoc;
};

struct ParsedShell {
    std::vector<SimpleCommand> commands;  // in the order their text starts
    bool complete = true;  // false: the text ended inside a quote or substitution; `commands` holds what was read
};

// A variable assignment word: NAME=value, NAME a shell identifier.
bool is_shell_assignment(std::string_view word);

// The simple commands of a command text, nested ones included (listed
// before the command whose word holds them).
ParsedShell parse_shell_commands(std::string_view text);

// The words of a command by POSIX shell quoting (quotes, backslashes, "#"
// comments); none when it does not split (an unbalanced quote). Operators
// are ordinary characters here: "a;b" is one word.
std::optional<std::vector<std::string>> split_shell_words(std::string_view command);

}  // namespace orvo::tools::os
