/*
 * Checks core::JsonValue, which holds one JSON value, and core::OptionalJson, which may also hold
 * none. They are first used alone, for copying, moving, comparing, converting and streaming, and
 * then as fields of the Call record, where they must read and write like a plain json and a
 * std::optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/json_value.h"

namespace core = orvo::core;
using nlohmann::json;

namespace {

struct Call {
    std::string name;
    core::JsonValue input;
    core::OptionalJson result;
    // The defaulted comparison relies on the == of both wrapper types and lets the table test
    // compare a whole call at once.
    bool operator==(const Call&) const = default;
};

const core::JsonRecord<Call>& json_record(core::JsonTag<Call>) {
    using R = Call;
    static const core::JsonRecord<R> record("Call", {
        core::json_field("name", &R::name),
        core::json_field("input", &R::input),
        core::json_field("result", &R::result),
    });
    return record;
}

TEST(JsonValueTest, CopiesAreDeepAndCompareByValue) {
    core::JsonValue a = json{{"k", {1, 2}}};
    // b is changed after the copy; if the two shared storage, a would gain the 3 as well.
    core::JsonValue b = a;
    EXPECT_EQ(a, b);
    (*b)["k"].push_back(3);
    EXPECT_EQ(*a, json::parse(R"({"k":[1,2]})"));
    EXPECT_NE(a, b);
    a = b;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, json::parse(R"({"k":[1,2,3]})"));

    core::OptionalJson x = json::array();
    core::OptionalJson y = x;
    y->push_back("v");
    EXPECT_EQ(*x, json::array());
    EXPECT_NE(x, y);
    EXPECT_NE(x, core::OptionalJson());
    EXPECT_EQ(core::OptionalJson(), std::nullopt);
    EXPECT_NE(x, std::nullopt);
    // An empty one differs from one that holds null.
    EXPECT_NE(core::OptionalJson(), core::OptionalJson(json()));
    EXPECT_NE(core::OptionalJson(), json());
}

TEST(JsonValueTest, DefaultAndMovedFromReadAsNullOrEmpty) {
    const core::JsonValue fresh;
    EXPECT_TRUE(fresh->is_null());
    EXPECT_EQ(fresh, core::JsonValue(json()));

    core::JsonValue a = json("text");
    core::JsonValue b = std::move(a);
    EXPECT_EQ(b, "text");
    EXPECT_TRUE(std::as_const(a)->is_null());  // a moved-from value reads as null
    a = json(7);                               // and is usable again
    EXPECT_EQ(a, 7);
    core::JsonValue changed;
    (*changed)["made"] = true;  // a change to a default-made value keeps
    EXPECT_EQ(changed, json::parse(R"({"made":true})"));

    core::OptionalJson o = json(1);
    // A std::optional stays engaged after a move, but an OptionalJson that was moved from is
    // empty, so value() throws.
    core::OptionalJson p = std::move(o);
    EXPECT_FALSE(o);
    EXPECT_THROW((void)o.value(), std::bad_optional_access);
    EXPECT_EQ(p.value(), 1);
    p = std::nullopt;
    EXPECT_FALSE(p.has_value());
    // emplace without arguments makes it hold null, which is not the same as empty: to_optional
    // gives an engaged optional here and nullopt after reset.
    EXPECT_TRUE(p.emplace().is_null());
    EXPECT_EQ(p.to_optional(), std::optional<json>(json()));
    p.reset();
    EXPECT_EQ(p.to_optional(), std::nullopt);
    EXPECT_EQ(core::OptionalJson(std::optional<json>(json(2))), 2);
    EXPECT_FALSE(core::OptionalJson(std::optional<json>()));
}

TEST(JsonValueTest, StandsForTheValueInJsonBuiltFromParts) {
    const core::JsonValue input = json{{"path", "/a"}};
    // Inside the initialiser list the wrapper converts to the value it holds, so "input" becomes
    // the object itself with no extra nesting.
    json built{{"input", input}, {"n", 1}};
    EXPECT_EQ(built, json::parse(R"({"input":{"path":"/a"},"n":1})"));
    // The reference binds to the held value; equal addresses show that no temporary copy is made.
    const json& ref = input;
    EXPECT_EQ(&ref, &*input);
    json copy = input;
    EXPECT_EQ(copy, *input);

    std::ostringstream os;
    os << input << " " << core::OptionalJson() << " " << core::OptionalJson(json::array());
    EXPECT_EQ(os.str(), R"({"path":"/a"} nullopt [])");
}

TEST(JsonValueTest, RecordFieldsReadAndWriteLikeJsonAndOptional) {
    struct Case {
        const char* text;
        Call expected;
        const char* written;
    };
    // A missing key and an explicit null read alike: input becomes null and result becomes empty.
    // They part on writing, where input is written as null and an empty result is left out. An
    // empty array is a value, so row d keeps it.
    const Case cases[] = {
        {R"({"name":"a"})", {"a", json(), std::nullopt}, R"({"name":"a","input":null})"},
        {R"({"name":"b","input":null,"result":null})", {"b", json(), std::nullopt}, R"({"name":"b","input":null})"},
        {R"({"name":"c","input":{"x":[1]},"result":{"ok":true}})",
         {"c", json{{"x", {1}}}, json{{"ok", true}}},
         R"({"name":"c","input":{"x":[1]},"result":{"ok":true}})"},
        {R"({"name":"d","result":[]})", {"d", json(), json::array()}, R"({"name":"d","input":null,"result":[]})"},
    };
    for (const auto& c : cases) {
        auto read = core::read_json<Call>(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.expected) << c.text;
        EXPECT_EQ(core::write_json(*read), c.written) << c.text;
        // Reading the written text must give an equal Call even where that text differs from the
        // input, as in row b, which loses its "result" key.
        EXPECT_EQ(core::read_json<Call>(core::write_json(*read)), *read) << c.text;
    }
}

}  // namespace
