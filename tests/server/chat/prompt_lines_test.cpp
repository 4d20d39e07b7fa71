// The line tidying of a prompt whose image paths were taken out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/chat/prompt_lines.h"

namespace orvo::server {
namespace {

using Lines = std::vector<std::string>;

Lines all_lines(std::string_view text) {
    Lines out;
    PromptLines lines(text);
    while (auto l = lines.next()) out.push_back(*l);
    return out;
}

TEST(PromptLines, Table) {
    const std::string nbsp = "\xC2\xA0";
    struct Case {
        std::string text;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {""}},
        {"a\n", {"a"}},
        {"a\n\n\nb", {"a", "", "", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a\rb"}},
        {"a\r", {"a"}},
        {"  x   y\t\tz  ", {"x y z"}},
        {"\t \t", {""}},
        {"a" + nbsp + nbsp + "b", {"a" + nbsp + nbsp + "b"}},
        {"a " + nbsp, {"a"}},
        {nbsp + "a", {nbsp + "a"}},
        {"\v a", {"\v a"}},
        {"\xC3\xA9t\xC3\xA9  \xE2\x82\xAC", {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}},
        {" a \n\t b\t\n", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_lines(c.text), c.lines) << c.text;
}

TEST(PromptLines, LinesComeOneAtATime) {
    PromptLines lines("one\ntwo");
    EXPECT_EQ(lines.next(), "one");
    EXPECT_EQ(lines.next(), "two");
    EXPECT_EQ(lines.next(), std::nullopt);
    EXPECT_EQ(lines.next(), std::nullopt);
}

}  // namespace
}  // namespace orvo::server
