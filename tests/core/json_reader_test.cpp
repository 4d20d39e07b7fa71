#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_write.h"

namespace core = orvo::core;

namespace {

struct SyntaxCase {
    const char* input;
    std::string error;
    core::JsonErrorCategory category = core::JsonErrorCategory::syntax;
};

TEST(JsonReader, StrictParseErrorsHaveTextPositionAndCategory) {
    using enum core::JsonErrorCategory;
    const std::vector<SyntaxCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0", eof},
        {"   \n  ", "EOF while parsing a value at line 2 column 2", eof},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1", eof},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5", eof},
        {R"({"a")", "EOF while parsing an object at line 1 column 4", eof},
        {R"("abc)", "EOF while parsing a string at line 1 column 4", eof},
        {"tru", "EOF while parsing a value at line 1 column 3", eof},
        {"trux", "expected ident at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2", eof},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12g4")", "invalid escape at line 1 column 6"},
        {R"("\udc00")", "lone surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone surrogate in hex escape at line 1 column 13"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
        {"[1e400]", "number out of range at line 1 column 6"},
        {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10", data},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"[\f]", "expected value at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = core::parse_json_strict(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().text(), c.error) << c.input;
        EXPECT_EQ(r.error().category, c.category) << c.input;
    }
}

TEST(JsonReader, StrictParseBuildsTheValue) {
    const std::string text =
        " {\"b\": [true, false, null, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616,"
        " 1.5, 2E-2, \"\\u00e9\\ud83d\\ude00\\n\\/\"], \"a\": {}, \"\\u0061\\u0000\": []}\r\n";
    auto v = core::parse_json_strict(text);
    ASSERT_TRUE(v) << v.error().text();
    const auto& b = (*v)["b"];
    EXPECT_EQ(b[3], 0);
    EXPECT_TRUE(b[4].is_number_unsigned());
    EXPECT_EQ(b[4].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(b[5].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(b[6].is_number_float());
    EXPECT_EQ(b[8].get<double>(), 0.02);
    EXPECT_EQ(b[9], "\xC3\xA9\xF0\x9F\x98\x80\n/");
    EXPECT_TRUE(v->contains(std::string("a\0", 2)));
    EXPECT_EQ(*v, nlohmann::json::parse(text));

    // Without the strict rule a repeated member replaces the earlier one.
    auto lenient = core::parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(*lenient, nlohmann::json({{"a", 2}}));
}

TEST(JsonReader, NestingLimitOfFreeValues) {
    for (std::size_t depth : {127u, 128u}) {
        const std::string doc = std::string(depth, '[') + std::string(depth, ']');
        auto v = core::parse_json_strict(doc);
        if (depth < 128) {
            EXPECT_TRUE(v) << v.error().text();
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().text(), "recursion limit exceeded at line 1 column 128");
            EXPECT_TRUE(v.error().too_deep);
        }
    }
    // Mixed objects and arrays count alike.
    std::string doc;
    for (int i = 0; i < 64; ++i) doc += R"({"a":[)";
    auto v = core::parse_json_strict(doc);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "recursion limit exceeded");
    EXPECT_TRUE(v.error().too_deep);
    // Other syntax errors are not the nesting limit.
    auto broken = core::parse_json_strict(R"({"a":[1,)");
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().too_deep);
}

TEST(JsonReader, PullInterfaceReadsMembersInDocumentOrder) {
    core::JsonReader r(R"({"n": [1, "two"], "skip": {"x": [[]]}, "b": true})");
    ASSERT_TRUE(r.begin_object());
    std::string_view key;
    ASSERT_TRUE(r.next_key(key).value());
    EXPECT_EQ(key, "n");
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element().value());
    int one = 0;
    ASSERT_TRUE(r.read_integer(one));
    EXPECT_EQ(one, 1);
    ASSERT_TRUE(r.next_element().value());
    std::string two;
    ASSERT_TRUE(r.read_string(two));
    EXPECT_EQ(two, "two");
    EXPECT_FALSE(r.next_element().value());
    ASSERT_TRUE(r.next_key(key).value());
    EXPECT_EQ(key, "skip");
    ASSERT_TRUE(r.skip_value());
    ASSERT_TRUE(r.next_key(key).value());
    bool b = false;
    ASSERT_TRUE(r.read_bool(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(r.next_key(key).value());
    EXPECT_EQ(r.depth(), 0u);
    EXPECT_TRUE(r.finish());
}

TEST(JsonWrite, FreeValuesInByteOrderWithoutFailing) {
    nlohmann::json v = {{"b", 1}, {"a", {1, 2}}, {"B", nlohmann::json::object()}, {"bad", "x\xff" "y"}};
    EXPECT_EQ(core::dump_json(v), "{\"B\":{},\"a\":[1,2],\"b\":1,\"bad\":\"x\xEF\xBF\xBDy\"}");
    EXPECT_EQ(core::dump_json(v, core::JsonStyle::indented),
              "{\n  \"B\": {},\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"bad\": \"x\xEF\xBF\xBDy\"\n}");
}

TEST(JsonWrite, StringEscapesAndFloats) {
    std::string out;
    core::append_json_string(out, std::string("\x01\"\\\n\t/\x7f\xC3\xA9\xC3", 10));
    EXPECT_EQ(out, "\"\\u0001\\\"\\\\\\n\\t/\x7f\xC3\xA9\xEF\xBF\xBD\"");

    const std::vector<std::pair<double, std::string>> floats = {
        {300.0, "300.0"}, {0.1, "0.1"},     {1.5e-7, "1.5e-7"}, {1e300, "1e300"}, {0.001, "0.001"},
        {-0.0, "-0.0"},   {1e16, "1e16"},   {1234567890123456.0, "1234567890123456.0"},
        {2.5e-5, "0.000025"}, {1.0 / 0.0, "null"},
    };
    for (const auto& [v, text] : floats) EXPECT_EQ(core::json_float_text(v), text) << text;
    for (const auto& [v, text] : floats) {
        if (text == "null") continue;
        auto back = core::parse_json_strict(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->get<double>(), v) << text;
    }
}

TEST(JsonWrite, WriterLayout) {
    core::JsonWriter w(core::JsonStyle::indented);
    w.begin_object();
    w.key("list");
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.json_value(nlohmann::json{{"k", {1}}});
    w.end_array();
    w.key("n");
    w.value(-5);
    w.end_object();
    EXPECT_EQ(w.str(),
              "{\n  \"list\": [\n    {},\n    [],\n    {\n      \"k\": [\n        1\n      ]\n    }\n  ],\n"
              "  \"n\": -5\n}");
}

}  // namespace
