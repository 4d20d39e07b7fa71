/*
 * Checks a splitter that applies shell quoting to a command line but expands nothing, so
 * variables, backquotes and wildcards come out as plain text.
 */
#include "qapp/shell_words.h"

#include <gtest/gtest.h>

namespace orvo::qapp {
namespace {

struct Case {
    const char* line;
    std::vector<std::string> words;
};

TEST(ShellWords, SplitsAsAShellWouldWithoutExpanding) {
    // Inside double quotes a backslash is dropped only before a character it can escape there, so
    // \n stays two characters. With a quote left open the line is split at white space, a Unicode
    // space included, and the quote is kept.
    const Case cases[] = {
        {"run --name \"a b\" 'c d'", {"run", "--name", "a b", "c d"}},
        {"pre-send --mode 'a b'", {"pre-send", "--mode", "a b"}},
        {"auth  status\t--json", {"auth", "status", "--json"}},
        {"", {}},
        {" \t\n ", {}},
        {"a'b'\"c\"d", {"abcd"}},
        {"''", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"x\\\"y\\$z\\`w\\\\v\"", {"x\"y$z`w\\v"}},
        {"\"a\\nb\"", {"a\\nb"}},
        {"\"a\\\nb\"", {"ab"}},
        {"a\\ b c", {"a b", "c"}},
        {"a\\\nb", {"ab"}},
        {"'$HOME' $HOME `id` *", {"$HOME", "$HOME", "`id`", "*"}},
        {"run # a comment\nnext", {"run", "next"}},
        {"a#b", {"a#b"}},
        {"# only a comment", {}},
        {"run \"open", {"run", "\"open"}},
        {"run 'open", {"run", "'open"}},
        {"trailing\\", {"trailing\\"}},
        {"a\xe2\x80\x83\x62 'x", {"a", "b", "'x"}},
        {"bad\xff byte", {"bad\xff", "byte"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_plugin_command(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace orvo::qapp
