/*
 * Checks a JSON scanner that walks a text once from front to back, and a UTF-8 validity test. A
 * value is either skipped whole, which validates it, or taken apart by opening the object and then
 * alternating next_key with a read. Each call continues where the last one stopped, so the reads
 * must follow the order of the text.
 */
#include <gtest/gtest.h>

#include "ai/json_scan.h"

namespace orvo::ai {
namespace {

// Both calls are needed: skip_value stops after the first value, and finish then rejects leftovers
// such as the x in "[1]x".
bool valid(std::string_view text) {
    JsonScan s(text);
    return s.skip_value() && s.finish();
}

TEST(JsonScan, AcceptsJsonAndOnlyJson) {
    for (std::string_view ok : {"0", "-0.5e+3", "\"a\\u00e9\\ud83d\\ude00\\n\"", "[]", "{}", " [1, {\"a\": [null, true, false]}] ",
                                "{\"k\\\"\":\"v\"}", "\"caf\xC3\xA9\""}) {
        EXPECT_TRUE(valid(ok)) << ok;
    }
    for (std::string_view bad : {"", "[1,]", "{\"a\":1,}", "01", "1.", "-", "\"\\x\"", "\"\\ud800\"", "\"\\udc00x\"", "tru",
                                 "[1 2]", "{\"a\" 1}", "{1:2}", "\"a", "\"a\tb\"", "[1]x", "{\"a\":}", "[", "nul"}) {
        EXPECT_FALSE(valid(bad)) << bad;
    }
    // Nesting is limited to 128 levels; one more is refused even though the brackets balance.
    EXPECT_TRUE(valid(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(valid(std::string(129, '[') + std::string(129, ']')));
}

TEST(JsonScan, ReadsMembersAndUnescapes) {
    // The escaped key must compare equal to plain "text". The number is 2 to the power 32, which
    // needs more than 32 bits, and -1 must fail as unsigned.
    JsonScan s(R"({"t\u0065xt":"a\"b\\c\u00e9","n":4294967296,"neg":-1})");
    ASSERT_TRUE(s.begin_object());
    bool first = true;
    std::string_view key;
    ASSERT_TRUE(s.next_key(first, key));
    EXPECT_EQ(key, "text");
    std::string v;
    ASSERT_TRUE(s.read_string(v));
    EXPECT_EQ(v, "a\"b\\c\xC3\xA9");
    ASSERT_TRUE(s.next_key(first, key));
    std::uint64_t n = 0;
    ASSERT_TRUE(s.read_unsigned(n));
    EXPECT_EQ(n, 4294967296u);
    ASSERT_TRUE(s.next_key(first, key));
    EXPECT_FALSE(s.read_unsigned(n));
}

TEST(Utf8Valid, Table) {
    EXPECT_TRUE(utf8_valid("plain ascii text that is long enough for words"));
    EXPECT_TRUE(utf8_valid("caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(utf8_valid("\xC3"));                 // cut
    EXPECT_FALSE(utf8_valid("\xC0\xAF"));             // overlong
    EXPECT_FALSE(utf8_valid("\xED\xA0\x80"));         // surrogate
    EXPECT_FALSE(utf8_valid("\xF4\x90\x80\x80"));     // beyond U+10FFFF
    EXPECT_FALSE(utf8_valid("abcdefgh\xFFijkl"));
}

}  // namespace
}  // namespace orvo::ai
