// The shared text helpers: Unicode white space with trims and splits, the
// lower-casings, hex digit values and the quoted form of error messages.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace orvo::core {
namespace {

using Words = std::vector<std::string_view>;

TEST(Text, TrimAndSplitAtUnicodeWhiteSpace) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        Words words;
    };
    const Case cases[] = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {"plain", "plain", {"plain"}},
        // U+00A0, U+2003, U+3000 and U+0085 are white space; U+200B is not.
        {"\xC2\xA0" "a b\xE2\x80\x83" "c\xE3\x80\x80", "a b\xE2\x80\x83" "c", {"a", "b", "c"}},
        {"\xC2\x85x\xE2\x80\x8By ", "x\xE2\x80\x8By", {"x\xE2\x80\x8By"}},
        // Bytes that do not decode are kept and belong to their word.
        {" \xFF a\x80 ", "\xFF a\x80", {"\xFF", "a\x80"}},
        {"\xE2\x80", "\xE2\x80", {"\xE2\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.text), c.trimmed) << quote_for_message(c.text);
        EXPECT_EQ(split_unicode_whitespace(c.text), c.words) << quote_for_message(c.text);
    }
    EXPECT_TRUE(is_unicode_space(0x1680));
    EXPECT_TRUE(is_unicode_space(0x205F));
    EXPECT_FALSE(is_unicode_space(0x180E));  // no longer white space since Unicode 6.3
    EXPECT_FALSE(is_unicode_space(0xFEFF));
}

TEST(Text, SplitAtKeepsEmptyParts) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(split_at("a.b.c", '.'), (Parts{"a", "b", "c"}));
    EXPECT_EQ(split_at("a..b", '.'), (Parts{"a", "", "b"}));
    EXPECT_EQ(split_at("/", '/'), (Parts{"", ""}));
    EXPECT_EQ(split_at("", '/'), (Parts{""}));
}

TEST(Text, StripCodeFence) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {" ```\n[1]\n``` ", "[1]"},
        {"```json```json{}``````", "{}"},
        {"plain", "plain"},
        {"\xC2\xA0```{}```\xE2\x80\x83", "{}"},
        {"```", ""},
        {"a ``` b", "a ``` b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_code_fence(in), out) << in;
}

TEST(Text, LowerCasings) {
    struct Case {
        std::string_view text;
        std::string_view ascii;
        std::string_view for_match;
        std::string_view unicode;
    };
    const Case cases[] = {
        {"MiXeD 09", "mixed 09", "mixed 09", "mixed 09"},
        // U+212A KELVIN SIGN
        {"\xE2\x84\xAA" "EY", "\xE2\x84\xAA" "ey", "key", "key"},
        // U+00C9 and U+0130 (capital I with dot above)
        {"\xC3\x89\xC4\xB0", "\xC3\x89\xC4\xB0", "\xC3\x89\xC4\xB0", "\xC3\xA9i\xCC\x87"},
        // A capital sigma ends a word as the final sigma, stands alone as the other.
        {"\xCE\x9F\xCE\xA3 \xCE\xA3", "\xCE\x9F\xCE\xA3 \xCE\xA3", "\xCE\x9F\xCE\xA3 \xCE\xA3",
         "\xCE\xBF\xCF\x82 \xCF\x83"},
        {"A\xFFZ", "a\xFFz", "a\xFFz", "a\xFFz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lowercase(c.text), c.ascii) << quote_for_message(c.text);
        EXPECT_EQ(lowercase_for_match(c.text), c.for_match) << quote_for_message(c.text);
        EXPECT_EQ(lowercase_unicode(c.text), c.unicode) << quote_for_message(c.text);
    }
    EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(equals_ignore_ascii_case("key", "keys"));
}

TEST(Text, HexDigitsAndQuotedMessages) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hex_digit_value(digits[i]), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
    }
    for (char c : std::string_view("gG/:@`\x80 ")) EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);

    EXPECT_EQ(quote_for_message(""), R"("")");
    EXPECT_EQ(quote_for_message(std::string_view("a\"b\\c\n\r\t\0d", 10)), R"("a\"b\\c\n\r\t\0d")");
    EXPECT_EQ(quote_for_message("\x01\x1f\x7f\xC3\xA9"), "\"\\u{1}\\u{1f}\\u{7f}\xC3\xA9\"");
}

}  // namespace
}  // namespace orvo::core
