/*
 * Checks validate_json_schema, which takes a schema and a value and returns a list of SchemaIssue
 * that is empty when the value fits. Hand-written cases compare issues with their paths, messages
 * and order, and show that a malformed schema gives a single compile issue in place of validation
 * results. The last test compares verdicts with the draft-7 suite where it is installed. The tests
 * share no state, so their order does not matter.
 */
#include "core/json_schema.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::core {

// GoogleTest calls PrintTo when it prints a value in a failed comparison. It stands in orvo::core
// and not in the unnamed namespace, so that lookup by argument type can find it beside
// SchemaIssue.
void PrintTo(const SchemaIssue& i, std::ostream* os) { *os << "{" << i.path << ": " << i.message << "}"; }

namespace {

using nlohmann::json;

TEST(JsonSchema, EveryFailureWithItsPointer) {
    const json schema = json::parse(R"({
        "type": "object",
        "properties": {
            "claims": {"type": "array", "maxItems": 2, "items": {
                "type": "object", "required": ["quote"], "additionalProperties": false,
                "properties": {"quote": {"type": "string", "minLength": 1}, "confidence": {"enum": ["low", "high"]}}}},
            "a/b~c": {"type": "integer"}
        },
        "required": ["claims", "summary"]
    })");
    const json value = json::parse(R"({
        "claims": [{"quote": ""}, {"confidence": "mid", "extra": 1}, {"quote": "ok"}],
        "a/b~c": 1.5
    })");
    // The comparison also fixes the order: at one level the missing properties come first, then
    // the issues of the properties by sorted key, then additional properties. That is why
    // /claims/1 appears twice, with its confidence between. In a pointer ~ becomes ~0 and /
    // becomes ~1, so the key a/b~c gives /a~1b~0c. The third claim is valid but still counts
    // towards the 3 items.
    const std::vector<SchemaIssue> expected = {
        {"", "required property 'summary' is missing"},
        {"/a~1b~0c", "expected integer, got number"},
        {"/claims", "array has 3 items, more than maxItems 2"},
        {"/claims/0/quote", "string has 0 characters, fewer than minLength 1"},
        {"/claims/1", "required property 'quote' is missing"},
        {"/claims/1/confidence", "value is not one of the allowed values"},
        {"/claims/1", "additional property 'extra' is not allowed"},
    };
    EXPECT_EQ(validate_json_schema(schema, value), expected);
    // 2.0 passes as an integer because it has no fraction, unlike 1.5 above.
    EXPECT_TRUE(validate_json_schema(schema, json::parse(R"({"claims": [], "summary": "s", "a/b~c": 2.0})")).empty());
}

TEST(JsonSchema, MalformedSchemasFailToCompile) {
    struct Case {
        const char* schema;
        const char* message;
    };
    // These messages point into the schema and not into the value: a bad minItems under property a
    // is reported as properties/a/minItems.
    const Case cases[] = {
        {R"(3)", "schema at / must be an object or a boolean"},
        {R"({"type": "text"})", "type is not a type name or a list of them"},
        {R"({"required": "a"})", "required must be an array of strings"},
        {R"({"properties": {"a": {"minItems": -1}}})", "properties/a/minItems must be a non-negative integer"},
        {R"({"anyOf": []})", "anyOf must be a non-empty array of schemas"},
        {R"({"pattern": "("})", "pattern is not a valid regular expression"},
        {R"({"$ref": "http://example.com/s"})", "$ref 'http://example.com/s' is not a reference into this schema"},
    };
    for (const auto& c : cases) {
        const auto issues = validate_json_schema(json::parse(c.schema), json::object());
        ASSERT_EQ(issues.size(), 1u) << c.schema;
        // A compile failure has the path "/", while an issue at the root of the value has an empty
        // path, as in the test above, so callers can tell the two apart.
        EXPECT_EQ(issues[0].path, "/");
        EXPECT_EQ(issues[0].message, std::string("Failed to compile JSON schema: ") + c.message) << c.schema;
    }
}

TEST(JsonSchema, LengthsCountCharactersAndReferencesResolve) {
    // The text is é twice, two characters in four bytes, so counting bytes would break the limit
    // of 2.
    EXPECT_TRUE(validate_json_schema(json::parse(R"({"maxLength": 2})"), json("\xC3\xA9\xC3\xA9")).empty());
    const json schema = json::parse(R"({"definitions": {"n": {"type": "integer"}}, "items": {"$ref": "#/definitions/n"}})");
    // The referenced schema applies to both items: 1 passes, "x" fails. The path /1 is the place
    // in the value, not the place of the definition.
    EXPECT_EQ(validate_json_schema(schema, json::parse("[1, \"x\"]")),
              (std::vector<SchemaIssue>{{"/1", "expected integer, got string"}}));
    // A bound past any count is still a bound: nothing reaches it, nothing
    // passes a maximum below zero items.
    EXPECT_EQ(validate_json_schema(json::parse(R"({"minLength": 1e25})"), json("abc")).size(), 1u);
    EXPECT_TRUE(validate_json_schema(json::parse(R"({"maxItems": 1e25})"), json::parse("[1, 2]")).empty());
    // A schema that refers to itself without end is stopped.
    EXPECT_FALSE(validate_json_schema(json::parse(R"({"$ref": "#"})"), json(1)).empty());
}

// The shared draft-7 test cases, where the package that holds them is
// installed.
TEST(JsonSchema, Draft7TestSuite) {
    const std::filesystem::path dir = "/usr/share/json-schema-test-suite/tests/draft7";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "json-schema-test-suite is not installed";
    // Just the keyword files named here are run. Once the suite is installed, a file that cannot
    // be opened fails the test.
    const char* files[] = {"additionalItems", "additionalProperties", "allOf",        "anyOf",
                           "boolean_schema",  "const",                "contains",     "default",
                           "dependencies",    "enum",                 "exclusiveMaximum", "exclusiveMinimum",
                           "if-then-else",    "items",                "maxItems",     "maxLength",
                           "maxProperties",   "maximum",              "minItems",     "minLength",
                           "minProperties",   "minimum",              "multipleOf",   "not",
                           "oneOf",           "pattern",              "patternProperties", "properties",
                           "propertyNames",   "required",             "type",         "uniqueItems"};
    std::size_t checked = 0;
    for (const char* name : files) {
        std::ifstream in(dir / (std::string(name) + ".json"));
        ASSERT_TRUE(in) << name;
        const json groups = json::parse(in);
        // A group holds one schema and a list of tests, with the expected verdict in "valid".
        // Issue texts are not compared, as the suite does not prescribe them.
        for (const auto& group : groups) {
            for (const auto& t : group["tests"]) {
                const bool valid = validate_json_schema(group["schema"], t["data"]).empty();
                EXPECT_EQ(valid, t["valid"].get<bool>())
                    << name << ": " << group["description"] << " / " << t["description"];
                ++checked;
            }
        }
    }
    // Guards against an empty run: if the files held no cases, the loops would check nothing and
    // the test would still pass.
    EXPECT_GT(checked, 300u);
}

}  // namespace
}  // namespace orvo::core
