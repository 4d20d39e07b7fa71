#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/utf8.h"

namespace core = orvo::core;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";
// "a", "é" (2 bytes), "€" (3 bytes), U+1D11E (4 bytes): 10 bytes, 4 characters.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";

}  // namespace

TEST(Utf8, AcceptsWellFormedTextUpToTheLimits) {
    const std::string cases[] = {
        "",
        "plain ascii",
        kMixed,
        "\xED\x9F\xBF",          // U+D7FF, just below the surrogates
        "\xEE\x80\x80",          // U+E000, just above them
        "\xF4\x8F\xBF\xBF",      // U+10FFFF
        "\xE0\xA0\x80",          // U+0800, smallest three-byte form
        "\xF0\x90\x80\x80",      // U+10000, smallest four-byte form
        std::string("a\0b", 3),  // NUL is a character
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(core::is_valid_utf8(c)) << c;
        EXPECT_EQ(core::to_utf8_lossy(c), c);
    }
}

namespace {

// The UTF-8 form of a code point, from the code point arithmetic alone.
std::string encode_code_point(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

bool is_scalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

// Single characters, exhaustively for every lead byte: a string of 2, 3 or
// 4 bytes that starts with a multi-byte lead is valid exactly when it is the
// encoding of a scalar value (so no overlong form, no surrogate, nothing
// above U+10FFFF), and lossy conversion keeps exactly the valid ones.
TEST(Utf8, MultiByteCharactersAreValidExactlyWhenTheyEncodeAScalarValue) {
    std::set<std::string> expected;
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp)
        if (is_scalar(cp) && (cp < 0x10000 || (cp & 0xFFF) == 0)) expected.insert(encode_code_point(cp));
    std::size_t checked = 0;
    auto check = [&](const std::string& s) {
        const bool valid = core::is_valid_utf8(s);
        ASSERT_EQ(valid, expected.count(s) == 1) << "lead byte " << (static_cast<unsigned>(s[0]) & 0xFF);
        ASSERT_EQ(core::to_utf8_lossy(s) == s, valid);
        ++checked;
    };
    std::string s;
    for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
        for (unsigned b1 = 0; b1 < 256; ++b1) {
            s = {static_cast<char>(lead), static_cast<char>(b1)};
            if (lead < 0xE0) {
                check(s);
            } else if (lead < 0xF0) {
                for (unsigned b2 = 0x70; b2 < 0xD0; ++b2) check(s + static_cast<char>(b2));
            } else {
                check(s + "\x80\x80");  // the fourth-byte ranges are those of the third
            }
        }
    }
    EXPECT_GT(checked, 100000u);
}

TEST(Utf8, ReportsTheFirstInvalidSequence) {
    struct Case {
        std::string text;
        std::size_t valid_up_to;
        std::optional<std::size_t> error_len;
        std::string message;
    };
    const Case cases[] = {
        {"\xC0\xAF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong "/"
        {"\xE0\x80\xAF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},    // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xED\xA0\x80", 1, 1, "invalid utf-8 sequence of 1 bytes from index 1"},   // U+D800
        {"ab\xED\xBF\xBF", 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},  // U+DFFF
        {"\xF4\x90\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},  // U+110000
        {"\xF5\x80\x80\x80", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\x80", 2, 1, "invalid utf-8 sequence of 1 bytes from index 2"},  // stray continuation
        {"\xFF", 0, 1, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82" "A", 0, 2, "invalid utf-8 sequence of 2 bytes from index 0"},
        {"x\xF0\x9D\x84" "A", 1, 3, "invalid utf-8 sequence of 3 bytes from index 1"},
        {"ab\xE2\x82", 2, std::nullopt, "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", 0, std::nullopt, "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        auto r = core::validate_utf8(c.text);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().valid_up_to, c.valid_up_to) << c.message;
        EXPECT_EQ(r.error().error_len, c.error_len) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(Utf8, LossyWritesOneReplacementPerMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = kFffd;
    const Case cases[] = {
        // The example of the Unicode standard (chapter 3, U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xED\xA0\x80", r + r + r},  // a surrogate: no prefix of it is valid
        {"\xC0\xAF", r + r},          // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"a\xE2\x82", "a" + r},       // cut short at the end: one replacement
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xF0\x9D\x84" "A", r + "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::to_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, TruncateBytesNeverSplitsACharacter) {
    struct Case {
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a"},  // inside "é"
        {3, "a\xC3\xA9"},
        {4, "a\xC3\xA9"},  // inside "€"
        {5, "a\xC3\xA9"},
        {6, "a\xC3\xA9\xE2\x82\xAC"},
        {7, "a\xC3\xA9\xE2\x82\xAC"},  // inside the four-byte character
        {9, "a\xC3\xA9\xE2\x82\xAC"},
        {10, kMixed},
        {99, kMixed},
    };
    for (const auto& c : cases) EXPECT_EQ(core::truncate_utf8_bytes(kMixed, c.max), c.out) << c.max;
    // Bytes that were never a character are cut where they stand.
    EXPECT_EQ(core::truncate_utf8_bytes("a\x80\x80\x80\x80", 3), "a\x80\x80");
    EXPECT_EQ(core::truncate_utf8_bytes("\xE2\x82" "A", 1), "\xE2");
}

TEST(Utf8, TruncateCharsCountsCharactersNotBytes) {
    struct Case {
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a\xC3\xA9"},
        {3, "a\xC3\xA9\xE2\x82\xAC"},
        {4, kMixed},
        {9, kMixed},
    };
    for (const auto& c : cases) EXPECT_EQ(core::truncate_utf8_chars(kMixed, c.max), c.out) << c.max;
    // An invalid subpart counts as the one character it becomes.
    EXPECT_EQ(core::truncate_utf8_chars("\xE2\x82" "AB", 2), "\xE2\x82" "A");
}

TEST(Utf8, DecodeAppendAndBoundary) {
    struct Case {
        std::string text;
        std::size_t len;
        char32_t cp;
    };
    const std::vector<Case> cases = {
        {"a", 1, U'a'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE6\x97\xA5", 3, 0x65E5},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC0\xAF", 0, 0},          // overlong
        {"\xED\xA0\x80", 0, 0},      // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xE6\x97", 0, 0},          // cut short
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(orvo::core::decode_utf8_char(c.text, 0, cp), c.len) << c.text;
        if (c.len == 0) continue;
        EXPECT_EQ(cp, c.cp);
        std::string back;
        orvo::core::append_utf8(back, cp);
        EXPECT_EQ(back, c.text);
    }
    const std::string s = "a\xE6\x97\xA5z";
    EXPECT_EQ(orvo::core::floor_char_boundary(s, 0), 0u);
    EXPECT_EQ(orvo::core::floor_char_boundary(s, 2), 1u);
    EXPECT_EQ(orvo::core::floor_char_boundary(s, 3), 1u);
    EXPECT_EQ(orvo::core::floor_char_boundary(s, 4), 4u);
    EXPECT_EQ(orvo::core::floor_char_boundary(s, 99), s.size());
}
