/*
 * Checks version parsing, two orderings and requirement matching against fixed tables. Parsing is
 * tested by a round trip through to_string, the orderings by sorting disordered lists back into a
 * known sequence, and requirements through version_meets, whose answer is yes, no or empty. The
 * sorting helper and the short lambda dereference parse results unchecked, so the texts given to
 * them must be valid versions.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvo::core {
namespace {

// The largest accepted major, 18446744073709551615, is 2^64-1, and one more stands among the
// refused texts, so overflow has to be an error and not a wrap to 0. Leading zeros are refused in
// numbers and numeric pre-release identifiers but allowed in build metadata.
TEST(SemVer, StrictGrammar) {
    for (std::string_view good : {"1.0.0", "0.0.0", "0.3.1-beta.2", "2.0.0+build.7", "1.0.0-alpha-1.x-y",
                                  "1.0.0+001.sha-5", "1.0.0-0.3.7+exp.sha.5114f85", "10.20.30",
                                  "18446744073709551615.0.0"}) {
        auto v = parse_semver(good);
        ASSERT_TRUE(v) << good;
        EXPECT_EQ(to_string(*v), good) << "the text form is the input";
    }
    for (std::string_view bad :
         {"", "1.0", "1", "v1.0.0", "01.0.0", "1.01.0", "1.0.01", " 1.0.0", "1.0.0 ", "1.0.0-", "1.0.0+",
          "1.0.0-01", "1.0.0-a..b", "1.0.0+a..b", "1.0.0+a$b", "1.0.0-é", "1.0.0.0", "1..0", "a.b.c", "-1.0.0",
          "1.0.0-+b", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(is_semver(bad)) << bad;
    }
    auto v = parse_semver("1.2.3-rc.1+b.02");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    // Build identifiers stay strings, because as a number "02" would lose its zero and the text
    // form could not be restored.
    EXPECT_EQ(v->build, (std::vector<std::string>{"b", "02"}));
}

// Takes the list by value, so the caller's copy keeps its order. With total false, texts that
// differ only in build metadata compare equal, and std::sort promises no order among equals; sort
// such lists with total set.
std::vector<std::string> sorted(std::vector<std::string> texts, bool total) {
    std::sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
        auto va = *parse_semver(a), vb = *parse_semver(b);
        // Comparing with 0 turns the three-way result into the strict "less" that std::sort
        // requires: equal elements must give false.
        return (total ? cmp_total(va, vb) : cmp_precedence(va, vb)) < 0;
    });
    return texts;
}

TEST(SemVer, PrecedenceAndTotalOrder) {
    // The order of the versioning rules' own example, shuffled.
    const std::vector<std::string> precedence = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                 "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                                                 "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                                                 "1.1.0",            "1.10.0",        "2.0.0"};
    std::vector<std::string> shuffled = precedence;
    std::reverse(shuffled.begin(), shuffled.end());
    // The reversed list starts with the five releases from 2.0.0 down to 1.0.0. Rotating by five
    // moves them to the end, so sorting starts from 1.0.0-rc.1 and the input is not merely a
    // mirror image.
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    EXPECT_EQ(sorted(shuffled, false), precedence);
    // No entry carries build metadata, so both orders must agree here.
    EXPECT_EQ(sorted(shuffled, true), precedence);

    auto p = [](std::string_view s) { return *parse_semver(s); };
    EXPECT_EQ(cmp_precedence(p("1.0.0+a"), p("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(cmp_precedence(p("1.0.0-1"), p("1.0.0-a")), std::strong_ordering::less);
    // Build metadata decides only the total order: none first, then by
    // identifiers, numeric ones by value and then by length.
    const std::vector<std::string> total = {"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10",
                                            "1.0.0+10.a", "1.0.0+a", "1.0.0+b"};
    std::vector<std::string> mixed = total;
    std::reverse(mixed.begin(), mixed.end());
    EXPECT_EQ(sorted(mixed, true), total);
    // Sorting alone could pass by luck if two entries compared equal, such as 1.0.0+1 and
    // 1.0.0+01. Testing all 64 pairs shows that equality holds only on the diagonal.
    for (std::size_t i = 0; i < total.size(); ++i)
        for (std::size_t j = 0; j < total.size(); ++j)
            EXPECT_EQ(cmp_total(p(total[i]), p(total[j])) == 0, i == j) << total[i] << " " << total[j];
}

TEST(SemVer, Requirements) {
    struct Case {
        std::string version, requirement;
        // Empty means that the version or the requirement did not parse, which is a different
        // answer from false.
        std::optional<bool> meets;
    };
    // A partial version stands for its whole range: ">1.2" refuses 1.2.9 and first admits 1.3.0. A
    // bare "1.2" admits 1.3.0 as well, while "1.2.*" does not. A pre-release needs a comparator
    // that itself has a pre-release on the same three numbers, so 2.0.1-beta fails ">=2.0.0-alpha"
    // although it sorts higher.
    const std::vector<Case> cases = {
        // No requirement at all: pre-releases too.
        {"1.0.0-beta", "", true}, {"1.0.0-beta", "*", true}, {"3.1.4", "*", true},
        // A lone wildcard otherwise: releases only.
        {"3.1.4", " * ", true}, {"3.1.4", "x", true}, {"1.0.0-beta", "X", false},
        // Expansion table.
        {"1.2.3", "^1.2.3", true}, {"1.9.0", "^1.2.3", true}, {"2.0.0", "^1.2.3", false}, {"1.2.2", "^1.2.3", false},
        {"0.2.9", "^0.2.3", true}, {"0.3.0", "^0.2.3", false}, {"0.0.3", "^0.0.3", true}, {"0.0.4", "^0.0.3", false},
        {"1.5.0", "^1", true}, {"2.0.0", "^1", false}, {"0.2.5", "^0.2", true}, {"0.3.0", "^0.2", false},
        {"1.2.9", "~1.2.3", true}, {"1.3.0", "~1.2.3", false}, {"1.2.0", "~1.2", true}, {"1.9.0", "~1", true},
        {"1.3.0", ">1.2", true}, {"1.2.9", ">1.2", false}, {"1.2.9", "<=1.2", true}, {"1.3.0", "<=1.2", false},
        {"1.9.0", "<1.10", true}, {"1.10.0", "<1.10", false}, {"2.0.0", ">1", true}, {"1.9.9", ">1", false},
        {"1.2.3", "=1.2.3", true}, {"1.2.4", "=1.2.3", false}, {"1.2.7", "1.2.*", true}, {"1.3.0", "1.2.*", false},
        {"1.2.7", "1.2", true}, {"1.3.0", "1.2", true}, {"1.0.5", "1.*", true}, {"2.0.0", "1.x", false},
        {"1.9.9", ">=1.0, <2.0", true}, {"2.0.0", ">=1.0, <2.0", false}, {"1.5.0", " >=1.0 ,<2.0 ", true},
        // Pre-release rule.
        {"2.0.0-beta", ">=1.0.0", false}, {"2.0.0-beta", ">=2.0.0-alpha", true},
        {"2.0.0-beta", ">=1.0.0, <3.0.0, >=2.0.0-alpha", true}, {"2.0.1-beta", ">=2.0.0-alpha", false},
        {"2.0.0-rc.1", "<2.0.0", false},
        // Build metadata is ignored when matching.
        {"1.2.3+b.1", "=1.2.3", true}, {"1.2.3", "=1.2.3+x", true},
        // What does not parse.
        {"1.0.0", "latest", std::nullopt}, {"1.0.0", ">=abc", std::nullopt}, {"1.0.0", ">=1.2.3-", std::nullopt},
        {"1.0.0", "1.2-beta", std::nullopt}, {"1.0.0", "1.*.3", std::nullopt}, {"1.0.0", "1.2.3.4", std::nullopt},
        {"1.0.0", ",", std::nullopt}, {"1.0.0", ">=1.0,", std::nullopt}, {"1.0", "^1", std::nullopt},
        {"1.0.0+a..b", ">=1.0.0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_meets(c.version, c.requirement), c.meets) << "'" << c.version << "' '" << c.requirement << "'";
    EXPECT_TRUE(requirement_parses("^1.2, <1.5"));
    EXPECT_FALSE(requirement_parses("latest"));
}

}  // namespace
}  // namespace orvo::core
