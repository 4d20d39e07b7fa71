// The working-status line filter of channel replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/chat/working_status.h"

namespace orvo::server {
namespace {

// Copies each view into a string so that the result can be compared with a case's expected list.
std::vector<std::string> kept(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : without_working_lines(text)) out.emplace_back(line);
    return out;
}

TEST(WorkingStatusFilter, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // A line is dropped when, after trimming, it starts with "_Working" and also ends with a
    // further underscore. So "_Working_ on it" stays because it ends in "t", and "_Working" stays
    // because its only underscore is the opening one. Trimming serves the test alone: a kept line
    // such as " a " keeps its blanks.
    const Case cases[] = {
        {"padded working line dropped", "  _Working on it..._  ", {}},
        {"bare _Working stays", "_Working", {"_Working"}},
        {"lower-case w stays", "_working on it_", {"_working on it_"}},
        {"underscore inside, words after, stays", "_Working_ on it", {"_Working_ on it"}},
        {"every line a working line", "_Working_\n_Working hard_\n", {}},
        {"CR LF line ends", "a\r\n_Working_\r\nb", {"a", "b"}},
        {"other lines kept untrimmed, empty ones too", " a \n\n_Working..._\n\tb", {" a ", "", "\tb"}},
        {"no line after a final line break", "a\n", {"a"}},
        {"a lone line break is one empty line", "\n", {""}},
        {"empty text has no lines", "", {}},
        {"CR of a last line without LF stays", "a\r", {"a\r"}},
        {"Unicode blanks trimmed for the test", "\u3000_Working_\u00a0", {}},
        {"seven bytes are too short", "_Workin", {"_Workin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kept(c.text), c.lines);
    }
}

TEST(WorkingStatusFilter, LinesAreViewsIntoTheText) {
    // The filter hands out views, so this string must outlive both the filter and the lines taken
    // from it.
    const std::string text = "first\n_Working_\nlast";
    WorkingLineFilter filter(text);
    auto a = filter.next();
    ASSERT_TRUE(a);
    // Equal addresses, not just equal text, show that the line was not copied.
    EXPECT_EQ(a->data(), text.data());
    auto b = filter.next();
    // One call skips the working line and returns the next kept one.
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, "last");
    EXPECT_FALSE(filter.next());
    // Asking again after the end still gives nothing.
    EXPECT_FALSE(filter.next());
}

}  // namespace
}  // namespace orvo::server
