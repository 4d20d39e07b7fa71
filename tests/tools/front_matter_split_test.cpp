// Splitting a front-matter file (SKILL.md, ADVISOR.md) into its YAML block
// and its body.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tools/skills/skill.h"

namespace orvo::tools {
namespace {

TEST(FrontMatterSplit, SplitsBlockAndBody) {
    struct Case {
        std::string_view text;
        std::string_view front_matter;
        std::string_view body;
    };
    const Case cases[] = {
        {"---\nname: a\n---\nBody\n", "name: a", "Body"},
        // Blank lines and Unicode spaces before the opening line are skipped.
        {"\n\n \xE2\x80\x83---\nname: a\n---\nBody", "name: a", "Body"},
        // The opening line's rest is dropped, a comment or a fourth dash alike.
        {"--- # advisor\nname: a\n---\nBody", "name: a", "Body"},
        {"----\nname: a\n---\nBody", "name: a", "Body"},
        // Text on the closing line starts the body; a fourth dash included.
        {"---\nname: a\n----\nBody", "name: a", "-\nBody"},
        {"---\nname: a\n--- tail\n\nBody  \n\n", "name: a", "tail\n\nBody"},
        // A blank line between the markers is an empty block.
        {"---\n\n---\n", "", ""},
        {"---\nname: a\n---", "name: a", ""},
        // CRLF: the block keeps its carriage returns, the body its inner ones.
        {"---\r\nname: a\r\n---\r\nOne\r\nTwo\r\n", "name: a\r", "One\r\nTwo"},
        // Any line starting with three dashes closes the block.
        {"---\na: |\n  x\n---y\nrest", "a: |\n  x", "y\nrest"},
    };
    for (const auto& c : cases) {
        auto parts = split_front_matter(c.text);
        ASSERT_TRUE(parts) << c.text << ": " << parts.error();
        EXPECT_EQ(parts->first, c.front_matter) << c.text;
        EXPECT_EQ(parts->second, c.body) << c.text;
    }
}

TEST(FrontMatterSplit, RefusesWhatIsNotFrontMatter) {
    const std::string_view no_open = "no YAML frontmatter found (must start with ---)";
    const std::string_view no_close = "no closing --- found for frontmatter";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", no_open},
        {"text\n---\nname: a\n---\n", no_open},
        // A byte-order mark is not white space.
        {"\xEF\xBB\xBF---\nname: a\n---\n", no_open},
        {"---", no_close},
        {"--- name: a", no_close},
        {"---\nname: a\n", no_close},
        // A closing line right after the opening one is not seen.
        {"---\n---\nbody", no_close},
    };
    for (const auto& [text, error] : cases) {
        auto parts = split_front_matter(text);
        ASSERT_FALSE(parts) << text;
        EXPECT_EQ(parts.error(), error) << text;
    }
    auto bad = split_front_matter("---\nname: \xFF\n---\n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid UTF-8: ")) << bad.error();
}

}  // namespace
}  // namespace orvo::tools
