// The shell word splitter with operators: simple commands of chains,
// pipelines, subshells and substitutions, quote removal, expansions kept
// apart, redirections and here-documents.
#include "tools/os/shell_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::tools::os {
namespace {

// Reduces the parse to the word texts, one list for each command, so that a case can compare them
// in one step. Redirections, variable names and places are dropped here and have tests of their
// own.
std::vector<std::vector<std::string>> words_of(const ParsedShell& parsed) {
    std::vector<std::vector<std::string>> out;
    for (const auto& cmd : parsed.commands) {
        std::vector<std::string> words;
        for (const auto& w : cmd.words) words.push_back(w.text);
        out.push_back(std::move(words));
    }
    return out;
}

// How "$x" appears in a word's text: the name between two marker characters, so that an expansion
// cannot be taken for a literal x.
const std::string kX = std::string(1, kVarOpen) + "x" + std::string(1, kVarClose);

TEST(ShellWords, CommandsOfATextAndTheirWords) {
    using W = std::vector<std::vector<std::string>>;
    struct Case {
        std::string text;
        W expected;
    };
    // The commands inside a substitution come before the command that holds them: "echo $(id -u)"
    // gives id first, then echo with "$()" left in its place. Parentheses vanish, while braces
    // stay as words.
    const Case cases[] = {
        {"ls -la", {{"ls", "-la"}}},
        {"a; b && c || d & e\nf", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}},
        {"a | b |& c", {{"a"}, {"b"}, {"c"}}},
        {"\"su\"do 's u' s\\udo", {{"sudo", "s u", "sudo"}}},
        {"(cd /; ls) && { pwd; }", {{"cd", "/"}, {"ls"}, {"{", "pwd"}, {"}"}}},
        {"echo $(id -u) `whoami`", {{"id", "-u"}, {"whoami"}, {"echo", "$()", "``"}}},
        {"echo \"$(sudo ls)\"", {{"sudo", "ls"}, {"echo", "$()"}}},
        {"x=1 $x", {{"x=1", kX}}},
        {"$'\\x73udo' ls", {{"sudo", "ls"}}},
        {"echo a # sudo ls", {{"echo", "a"}}},
        {"diff <(ls a) b", {{"ls", "a"}, {"diff", "/dev/fd/", "b"}}},
        {"echo a\\\nb", {{"echo", "ab"}}},
    };
    for (const auto& c : cases) {
        const ParsedShell parsed = parse_shell_commands(c.text);
        EXPECT_TRUE(parsed.complete) << c.text;
        EXPECT_EQ(words_of(parsed), c.expected) << c.text;
    }
}

TEST(ShellWords, PipesRedirectionsAndHereDocuments) {
    // The here-document's body belongs to cat and is not read as a command, so three commands come
    // out and not four.
    const ParsedShell parsed = parse_shell_commands("cat <<EOF | bash 2>/dev/null\nrm -rf /\nEOF\necho x >> \"/dev/sda\"");
    ASSERT_TRUE(parsed.complete);
    ASSERT_EQ(parsed.commands.size(), 3u);
    EXPECT_FALSE(parsed.commands[0].reads_pipe);
    EXPECT_EQ(parsed.commands[0].heredoc.value_or(""), "rm -rf /\n");
    EXPECT_TRUE(parsed.commands[1].reads_pipe);
    ASSERT_EQ(parsed.commands[1].redirects.size(), 1u);
    // The descriptor number in "2>" is not part of the operator.
    EXPECT_EQ(parsed.commands[1].redirects[0].op, ">");
    EXPECT_EQ(parsed.commands[1].redirects[0].target.text, "/dev/null");
    ASSERT_EQ(parsed.commands[2].redirects.size(), 1u);
    EXPECT_EQ(parsed.commands[2].redirects[0].op, ">>");
    EXPECT_EQ(parsed.commands[2].redirects[0].target.text, "/dev/sda");
}

TEST(ShellWords, ExpansionsAndPlacesAreKept) {
    const std::string text = "ls \"${HOME}\"/x ${x:-y} $1";
    const ParsedShell parsed = parse_shell_commands(text);
    ASSERT_EQ(parsed.commands.size(), 1u);
    const auto& w = parsed.commands[0].words;
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1].vars, std::vector<std::string>{"HOME"});
    // A plain variable can be named, so the word is not opaque; a default value as in ${x:-y} or a
    // positional $1 makes it so.
    EXPECT_FALSE(w[1].opaque);
    EXPECT_TRUE(w[2].opaque);
    EXPECT_TRUE(w[3].opaque);
    // begin and end are offsets into the source text, with end one past the word. The quotes are
    // included, although the word's own text has lost them.
    EXPECT_EQ(text.substr(w[1].begin, w[1].end - w[1].begin), "\"${HOME}\"/x");
}

TEST(ShellWords, AnUnfinishedTextKeepsWhatWasRead) {
    // Each text stops inside something still open: a quote, a substitution, or an escape with
    // nothing after it.
    for (const char* text : {"sudo ls; echo 'open", "ls $(id", "echo \"x", "echo `id", "a\\"}) {
        const ParsedShell parsed = parse_shell_commands(text);
        EXPECT_FALSE(parsed.complete) << text;
    }
    // The command before the break is still returned, so a caller can judge it even though the
    // rest is incomplete.
    EXPECT_EQ(words_of(parse_shell_commands("sudo ls; echo 'open")).front(), (std::vector<std::string>{"sudo", "ls"}));
}

TEST(ShellWords, AssignmentWords) {
    EXPECT_TRUE(is_shell_assignment("x=1"));
    // The value may be empty; the name must start with a letter or an underscore and hold no
    // hyphen.
    EXPECT_TRUE(is_shell_assignment("_A9="));
    EXPECT_FALSE(is_shell_assignment("=1"));
    EXPECT_FALSE(is_shell_assignment("9x=1"));
    EXPECT_FALSE(is_shell_assignment("a-b=1"));
    EXPECT_FALSE(is_shell_assignment("ls"));
}

}  // namespace
}  // namespace orvo::tools::os
