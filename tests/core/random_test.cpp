/*
 * These tests check the random helpers and the UUID functions by their contracts, since the drawn
 * values cannot be predicted: lengths, bounds, alphabets, and the errors for empty ranges. Where a
 * test expects every possible value to turn up, it draws so often that a miss by chance is
 * practically impossible. Name-based UUIDs are deterministic, so they are compared with a fixed
 * result and with each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "core/random.h"
#include "core/uuid.h"

namespace core = orvo::core;

TEST(Random, BytesHaveTheAskedLengthAndDiffer) {
    for (std::size_t n : {0u, 1u, 32u, 300u, 70000u}) EXPECT_EQ(core::random_bytes(n).size(), n);
    // Two equal draws of 32 bytes have a chance of 1 in 2^256, so a failure here means the source
    // repeats itself.
    EXPECT_NE(core::random_bytes(32), core::random_bytes(32));
    EXPECT_NE(core::random_u64(), core::random_u64());
}

TEST(Random, RangesStayInsideTheirBoundsAndReachBothEnds) {
    // The two functions treat their upper bound differently: random_below excludes it, so 1 leaves
    // only 0, while random_in_range includes both ends, so 5 to 5 is a valid range of one value.
    EXPECT_EQ(core::random_below(1), 0u);
    EXPECT_EQ(core::random_in_range(5, 5), 5);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto v = core::random_in_range(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    // -3 to 3 holds seven values. The chance that 2000 fair draws miss one of them is about 7 *
    // (6/7)^2000, far below 10^-100.
    EXPECT_EQ(seen.size(), 7u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_LT(core::random_below(3), 3u);
        // A bound just above half of the 64-bit range: it fits into 2^64 only once, with 2^63 - 1
        // values left over. The largest allowed result is 2^63 itself, hence the LE.
        const auto big = core::random_below((std::uint64_t{1} << 63) + 1);
        ASSERT_LE(big, std::uint64_t{1} << 63);
    }
    // The whole range of int64 is a valid range.
    (void)core::random_in_range(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    // A range that ends at the largest int64, where computing the upper end plus one in signed
    // arithmetic would overflow.
    const auto top = std::numeric_limits<std::int64_t>::max();
    EXPECT_GE(core::random_in_range(top - 1, top), top - 1);
}

TEST(Random, EmptyRangesAreProgrammingErrors) {
    EXPECT_THROW(core::random_below(0), std::invalid_argument);
    EXPECT_THROW(core::random_in_range(2, 1), std::invalid_argument);
    // An empty alphabet is an error only when a symbol has to be drawn from it; with length 0 the
    // result is simply empty.
    EXPECT_THROW(core::random_from_alphabet(3, ""), std::invalid_argument);
    EXPECT_EQ(core::random_from_alphabet(0, ""), "");
}

TEST(Random, TextsUseOnlyTheirAlphabetAtTheAskedLength) {
    struct Case {
        std::string text;
        std::size_t length;
        std::string alphabet;
    };
    const std::string hex = "0123456789abcdef";
    const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The lengths include 0 and, for hex, the odd 7, which is not a whole number of bytes at two
    // digits each.
    const Case cases[] = {
        {core::random_hex(0), 0, hex},
        {core::random_hex(7), 7, hex},
        {core::random_hex(64), 64, hex},
        {core::random_alnum(1), 1, alnum},
        {core::random_alnum(500), 500, alnum},
        {core::random_from_alphabet(9, "0123456789abcdefghijklmnopqrstuvwxyz"), 9,
         "0123456789abcdefghijklmnopqrstuvwxyz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.size(), c.length);
        EXPECT_EQ(c.text.find_first_not_of(c.alphabet), std::string::npos) << c.text;
    }
    // Every symbol of a small alphabet comes up.
    const std::string drawn = core::random_from_alphabet(2000, "xyz");
    for (char ch : std::string("xyz")) EXPECT_NE(drawn.find(ch), std::string::npos);
    const std::string digits = core::random_hex(2000);
    // With 16 digits and 2000 draws, the chance of one staying away is about 16 * (15/16)^2000,
    // near 10^-55.
    EXPECT_EQ(std::set<char>(digits.begin(), digits.end()).size(), 16u);
}

TEST(Uuid, NewUuidsAreCanonicalVersion4AndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = core::new_uuid_v4();
        // Asserted before the indexing below, which needs at least 20 characters.
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(core::is_canonical_uuid(id)) << id;
        // Groups of 8 and 4 digits with their hyphens put the third group at index 8 + 1 + 4 + 1 =
        // 14, and the fourth at 14 + 4 + 1 = 19. Top bits 10 leave 8, 9, a or b as the digit
        // there.
        ASSERT_EQ(id[14], '4') << id;                                         // version
        ASSERT_NE(std::string_view("89ab").find(id[19]), std::string::npos) << id;  // variant 10
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

// RFC 9562's example (the DNS namespace, "www.example.com"), and the same
// pair always giving the same id.
TEST(Uuid, NameBasedUuidsAreVersion5AndStable) {
    const std::string dns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    EXPECT_EQ(core::uuid_v5(dns, "www.example.com"), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    EXPECT_EQ(core::uuid_v5(dns, "/home/a/agents/x"), core::uuid_v5(dns, "/home/a/agents/x"));
    EXPECT_NE(core::uuid_v5(dns, "/home/a/agents/x"), core::uuid_v5(dns, "/home/a/agents/y"));
    // A namespace that does not parse is not an error: the result is still a well-formed version 5
    // id, the same one the nil UUID gives for that name.
    const std::string id = core::uuid_v5("not a uuid", "");
    EXPECT_TRUE(core::is_canonical_uuid(id)) << id;
    EXPECT_EQ(id[14], '5');
    EXPECT_EQ(id, core::uuid_v5("00000000-0000-0000-0000-000000000000", ""));
}

TEST(Uuid, CanonicalCheckAcceptsOnlyTheLowerCaseHyphenatedForm) {
    struct Case {
        std::string text;
        bool canonical;
    };
    // Besides upper case, braces and absent hyphens, the rejected forms include one digit too few,
    // one too many, a hyphen moved by one place at the right total length, and a final g, which is
    // no hex digit.
    const Case cases[] = {
        {"123e4567-e89b-12d3-a456-426614174000", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"123E4567-E89B-12D3-A456-426614174000", false},
        {"123e4567e89b12d3a456426614174000", false},
        {"{123e4567-e89b-12d3-a456-426614174000}", false},
        {"123e4567-e89b-12d3-a456-42661417400", false},
        {"123e4567-e89b-12d3-a456-4266141740000", false},
        {"123e4567-e89b-12d3-a4564-26614174000", false},
        {"123e4567-e89b-12d3-a456-42661417400g", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::is_canonical_uuid(c.text), c.canonical) << c.text;
}
