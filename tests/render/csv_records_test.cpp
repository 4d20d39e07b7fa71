// The CSV dialect and the number grammar of the spreadsheet converter.
#include "render/csv_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvo::render {
namespace {

using Records = std::vector<CsvRecord>;

// Compares whole record lists, so a dropped, added or merged record fails its row just as a wrong
// field does.
TEST(CsvRecords, Dialect) {
    struct Case {
        const char* name;
        std::string text;
        Records want;
    };
    // A record of blank fields is dropped when a line feed ends it, but a last line of commas
    // without one is kept: "a,b\n,," ends with three empty fields. A quote switches quoting on or
    // off anywhere in a field, so ab"c,d"e is the single field abc,de. Trimming comes after the
    // quotes are removed and so reaches quoted spaces too.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"only breaks, spaces and commas", "\n \n,,\n , \r\n", {}},
        {"two lines", "name,qty\nbolt,12\n", {{"name", "qty"}, {"bolt", "12"}}},
        {"blank lines between records", "a,b\n\n , \n\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"last line of commas kept", "a,b\n,,", {{"a", "b"}, {"", "", ""}}},
        {"crlf as lf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"lone cr dropped", "a\rb", {{"ab"}}},
        {"quoted comma", "\"x, y\"", {{"x, y"}}},
        {"doubled quote", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"quoted line feed", "\"one\ntwo\",3\n", {{"one\ntwo", "3"}}},
        {"quote opens mid-field", "ab\"c,d\"e", {{"abc,de"}}},
        {"quoted then unquoted", "\"a\"b", {{"ab"}}},
        {"trimmed inside quotes", "\" a \"", {{"a"}}},
        {"unicode white space trimmed", "\xC2\xA0x y\xE3\x80\x80,\xE2\x80\x8Az", {{"x y", "z"}}},
        {"unclosed quote runs to the end", "a,\"b\nc,d", {{"a", "b\nc,d"}}},
        {"cr kept inside quotes", "\"a\rb\"", {{"a\rb"}}},
        {"leading byte-order mark dropped once", "\xEF\xBB\xBF\xEF\xBB\xBFid,v", {{"\xEF\xBB\xBFid", "v"}}},
        {"invalid bytes read as U+FFFD", "a\xFF,b", {{"a\xEF\xBF\xBD", "b"}}},
        {"quote at the very end", "a,\"", {{"a", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), c.want) << c.name;
}

// A field that is no number gives an empty optional, which keeps it apart from a field worth 0.
TEST(CsvRecords, NumberGrammar) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* field;
        std::optional<double> want;
    };
    // A leading zero before another digit keeps a field as text, so 007 does not turn into 7. So
    // do more than 15 significant digits, the most a double is sure to keep: 123456789012345 is a
    // number, while the 16 digits of 1.234567890123456 stay text. Trailing zeros do not count,
    // which lets 1e20 written out in full pass. Overflow gives infinity and underflow gives zero.
    const std::vector<Case> cases = {
        {"3.14", 3.14}, {"-2.5", -2.5}, {"+5", 5.0}, {"1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"0", 0.0},
        {"0.25", 0.25}, {"-0.5", -0.5}, {"0e3", 0.0}, {"1E-2", 0.01}, {"2e+2", 200.0},
        {"inf", inf}, {"+Infinity", inf}, {"-inf", -inf}, {"1e999", inf}, {"-1e999", -inf}, {"1e-999", 0.0},
        {"0.000e99999999999", 0.0}, {"123456789012345", 123456789012345.0}, {"1.23456789012345", 1.23456789012345},
        {"100000000000000000000", 1e20},
        // Kept as text.
        {"007", std::nullopt}, {"-01", std::nullopt}, {"00.5", std::nullopt}, {"1234567890123456", std::nullopt},
        {"12345678901234567890", std::nullopt}, {"1.234567890123456", std::nullopt},
        {"$5", std::nullopt}, {"5%", std::nullopt}, {"0x1F", std::nullopt}, {"1_000", std::nullopt},
        {"1,234", std::nullopt}, {"TRUE", std::nullopt}, {"2024-01-01", std::nullopt}, {"", std::nullopt},
        {".", std::nullopt}, {"+", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {" 5", std::nullopt},
        {"1.2.3", std::nullopt}, {"infinit", std::nullopt}, {"++5", std::nullopt}, {"5e+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_number(c.field), c.want) << c.field;
    // NaN is unequal even to itself, so these spellings cannot be rows of the table above.
    for (const char* nan : {"nan", "NaN", "-NAN"}) {
        const auto v = csv_number(nan);
        // Must stop the test here, since the next line reads the value.
        ASSERT_TRUE(v.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
    // Minus zero equals zero, so a comparison with 0.0 would not notice the sign. The underflowed
    // value must have lost it.
    EXPECT_FALSE(std::signbit(*csv_number("-1e-999")));
}

}  // namespace
}  // namespace orvo::render
