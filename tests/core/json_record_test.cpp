/*
 * Checks the JSON reading and writing of core/json_record.h against exact values and texts. Sample
 * structs come first, with functions taking a JsonTag that return the record describing their
 * fields; the tagged enum and the text enum have similar functions. The tests then call read_json
 * or write_json for those types and compare the result, or an error text with its line and column.
 * Failing reads mostly sit in tables of ErrorCase rows that run through error_of. Names, order and
 * number of fields appear in the expected texts, so changing a sample struct or its record changes
 * expectations further down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace core = orvo::core;

namespace {

// Nested inside Manifest as an optional member. An empty array in its place fails with "expected
// struct Channel with 5 elements", so a field added here and in the record changes that text too.
struct Channel {
    std::string command;
    std::string name;
    std::string description;
    // A default other than zero makes a kept default visible: reading {"command":"run"} must leave
    // 5 here, and so must the array form ["c"].
    std::uint64_t restart_delay_secs = 5;
    bool shared = false;
};

// The tag parameter is unnamed because it carries no data; its type picks the overload for Channel
// among the json_record functions.
const core::JsonRecord<Channel>& json_record(core::JsonTag<Channel>) {
    using R = Channel;
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid. The order of the entries matters twice: it is the order of
    // the elements in the array form and the order of the keys when written.
    static const core::JsonRecord<R> record("Channel", {
        core::json_required("command", &R::command),
        core::json_field("name", &R::name),
        core::json_field("description", &R::description).omit_empty(),
        core::json_field("restartDelaySecs", &R::restart_delay_secs),
        core::json_field("shared", &R::shared),
    });
    return record;
}

// Mixes field kinds: text, a number, an optional, a list, a map, a nested record and free-form
// JSON. The record lists nine fields, which is where "9 elements" in the array-form errors comes
// from.
struct Manifest {
    std::string id;
    std::string slug;
    std::string description;
    std::uint32_t port = 0;
    std::optional<std::string> homepage;
    std::vector<std::string> tags;
    std::unordered_map<std::string, std::string> env;
    std::optional<Channel> channel;
    // A default-constructed nlohmann::json is null, so null stands for "nothing given" here
    // without an optional around it.
    nlohmann::json extra;
};

const core::JsonRecord<Manifest>& json_record(core::JsonTag<Manifest>) {
    using R = Manifest;
    // Description, port, tags and env have no omit rule, so they are written even when empty or
    // zero. An empty optional such as homepage is left out by default; extra is a plain json
    // value, so it needs the omit_if predicate to drop its null.
    static const core::JsonRecord<R> record("Manifest", {
        core::json_required("id", &R::id),
        core::json_required("slug", &R::slug),
        core::json_field("description", &R::description),
        core::json_field("port", &R::port),
        core::json_field("homepage", &R::homepage),
        core::json_field("tags", &R::tags),
        core::json_field("env", &R::env),
        core::json_field("channel", &R::channel),
        core::json_field("extra", &R::extra).omit_if([](const nlohmann::json& v) { return v.is_null(); }),
    });
    return record;
}

// One member per number type under test, so that a limit can be probed alone and the error can be
// checked for the type it names, such as "expected u8".
struct Numbers {
    std::uint8_t u8 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
};

const core::JsonRecord<Numbers>& json_record(core::JsonTag<Numbers>) {
    using R = Numbers;
    static const core::JsonRecord<R> record("Numbers", {
        core::json_field("u8", &R::u8),
        core::json_field("u32", &R::u32),
        core::json_field("u64", &R::u64),
        core::json_field("i32", &R::i32),
        core::json_field("i64", &R::i64),
        core::json_field("f64", &R::f64),
    });
    return record;
}

struct Tool {
    std::string name;
    // The optional keeps a schema that was not given apart from one that was, and lets the writer
    // leave the key out in the first case.
    std::optional<nlohmann::json> input_schema;
};

const core::JsonRecord<Tool>& json_record(core::JsonTag<Tool>) {
    using R = Tool;
    // The alias is a second key accepted for the same field on reading. Giving both spellings is
    // therefore a duplicate, and the error names "inputSchema" whichever spelling was used.
    static const core::JsonRecord<R> record("Tool", {
        core::json_required("name", &R::name),
        core::json_field("inputSchema", &R::input_schema).alias("input_schema"),
    });
    return record;
}

// A window setting written with an explicit null for an absent title.
struct Window {
    std::uint32_t width = 1024;
    std::optional<std::string> title;
};

const core::JsonRecord<Window>& json_record(core::JsonTag<Window>) {
    using R = Window;
    // null_when_absent turns off the usual dropping of an empty optional: a default Window writes
    // {"width":1024,"title":null}, while Tool, which lacks it, leaves its empty schema out.
    static const core::JsonRecord<R> record("Window", {
        core::json_field("width", &R::width),
        core::json_field("title", &R::title).null_when_absent(),
    });
    return record;
}

// Internally tagged setup steps.
struct SetupField {
    std::string key;
    std::string label;
    std::optional<std::uint64_t> max_length;
    bool required = false;
};

const core::JsonRecord<SetupField>& json_record(core::JsonTag<SetupField>) {
    using R = SetupField;
    // read_with replaces the default reading of maxLength, so that a bad number is reported as
    // "expected usize" and not by the width of the member type.
    static const core::JsonRecord<R> record("SetupField", {
        core::json_required("key", &R::key),
        core::json_required("label", &R::label),
        core::json_field("maxLength", &R::max_length)
            .read_with([](core::JsonReader& r, std::optional<std::uint64_t>& v) -> core::JsonStatus {
                // take_null has three outcomes: an error, which is passed on; true, meaning a null
                // was there and v stays as it is; and false, meaning a value still has to be read.
                // The error check must come before *null, because dereferencing a std::expected
                // that holds an error is undefined.
                auto null = r.take_null();
                if (!null) return std::unexpected(null.error());
                if (*null) return {};
                // read_integer needs an integer to write into, so emplace makes the optional hold
                // one first. For -1 the read then fails with "invalid value: integer `-1`,
                // expected usize".
                return r.read_integer(v.emplace(), "usize");
            }),
        core::json_field("required", &R::required).omit_empty(),
    });
    return record;
}

// The tag "form" is not stored as a member; the alternative that the SetupStep variant holds
// stands for it.
struct FormStep {
    std::string title;
    std::string description;
    std::vector<SetupField> fields;
};

// Of the members that may be empty, description, output_format and button_label are dropped when
// written, but args has no omit rule.
struct GenerateStep {
    std::string title;
    std::string description;
    std::string command;
    std::vector<std::string> args;
    std::string output_format;
    std::string button_label;
};

struct ExternalStep {
    std::string title;
    std::string url;
};

using SetupStep = std::variant<FormStep, GenerateStep, ExternalStep>;

const core::JsonRecord<FormStep>& json_record(core::JsonTag<FormStep>) {
    using R = FormStep;
    // variant() builds a record whose errors speak of a "struct variant" under this name. The tag
    // is not counted as an element: ["form"] fails with "invalid length 0, expected struct variant
    // SetupStep::Form with 3 elements".
    static const auto record = core::JsonRecord<R>::variant("SetupStep::Form", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("fields", &R::fields),
    });
    return record;
}

const core::JsonRecord<GenerateStep>& json_record(core::JsonTag<GenerateStep>) {
    using R = GenerateStep;
    // Description stands before command, so an array has to fill it with "" to reach the command,
    // although the object form may leave it out.
    static const auto record = core::JsonRecord<R>::variant("SetupStep::Generate", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("command", &R::command),
        core::json_field("args", &R::args),
        core::json_field("outputFormat", &R::output_format).omit_empty(),
        core::json_field("buttonLabel", &R::button_label).omit_empty(),
    });
    return record;
}

const core::JsonRecord<ExternalStep>& json_record(core::JsonTag<ExternalStep>) {
    using R = ExternalStep;
    // Neither field has a default: {"kind":"external","title":"t"} fails on `url` at column 31,
    // its closing brace.
    static const auto record = core::JsonRecord<R>::variant("SetupStep::External", {
        core::json_required("title", &R::title),
        core::json_required("url", &R::url),
    });
    return record;
}

const core::JsonTaggedEnum<SetupStep>& json_tagged(core::JsonTag<SetupStep>) {
    // The names pair with the alternatives of SetupStep by position: "form" with index 0,
    // "generate" with 1 and "external" with 2. Adding or moving an alternative needs the same
    // change here, or a tag would select the wrong type. The list order is also the order printed
    // after "expected one of".
    static const core::JsonTaggedEnum<SetupStep> e("SetupStep", "kind", {"form", "generate", "external"});
    return e;
}

struct Wizard {
    std::string title;
    std::vector<SetupStep> steps;
};

const core::JsonRecord<Wizard>& json_record(core::JsonTag<Wizard>) {
    using R = Wizard;
    // The title disappears when empty, but steps has no omit rule. That matters because steps is
    // required on reading: an empty Wizard writes {"steps":[]}, which can be read back.
    static const core::JsonRecord<R> record("Wizard", {
        core::json_field("title", &R::title).omit_empty(),
        core::json_required("steps", &R::steps),
    });
    return record;
}

enum class Fallback { notify_owner, skip, abort };

const core::JsonEnum<Fallback>& json_enum(core::JsonTag<Fallback>) {
    // Texts match by exact case, so "Skip" is unknown, and their order here is the order in which
    // that error lists them.
    static const core::JsonEnum<Fallback> e{
        {"notify_owner", Fallback::notify_owner}, {"skip", Fallback::skip}, {"abort", Fallback::abort}};
    return e;
}

// Reduces a read to one text, so that accepted and refused inputs fit the same table: success
// gives "(read)", failure the error with its position. T must be named by the caller, as it cannot
// be deduced from the text. The value read is dropped, so tests that need it call read_json
// themselves.
template <class T>
std::string error_of(std::string_view text) {
    auto r = core::read_json<T>(text);
    if (r) return "(read)";
    return r.error().text();
}

// One row of a table. The name is streamed into the failure message, because the rows of a table
// share one EXPECT_EQ and could not be told apart otherwise.
struct ErrorCase {
    const char* name;
    std::string input;
    std::string error;
};

// ---------------------------------------------------------------------------

TEST(JsonRecord, ReadsObjectFormWithDefaultsAndUnknownKeysSkipped) {
    // "Port" differs from "port" in case, so it is an unknown key and its text is skipped instead
    // of failing as a number. The unknown "x" comes first, so reading has to resume correctly
    // after a skipped nested value.
    auto m = core::read_json<Manifest>(
        R"({"x":{"a":[1,{"b":null}],"c":"d"},"id":"a","slug":"b","Port":"ignored","homepage":null,)"
        R"("env":{"k":"1","k":"2"},"channel":{"command":"run"}})");
    // ASSERT ends the test on a failed read, because the lines below dereference m.
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->id, "a");
    EXPECT_EQ(m->slug, "b");
    EXPECT_EQ(m->description, "");
    EXPECT_EQ(m->port, 0u);
    EXPECT_FALSE(m->homepage);
    EXPECT_TRUE(m->tags.empty());
    ASSERT_EQ(m->env.size(), 1u);  // a key repeated inside a map keeps the later value
    EXPECT_EQ(m->env.at("k"), "2");
    ASSERT_TRUE(m->channel);
    EXPECT_EQ(m->channel->restart_delay_secs, 5u);  // member initialiser is the default
    EXPECT_TRUE(m->extra.is_null());
}

TEST(JsonRecord, ObjectFormErrorsCarryTextAndPosition) {
    // A missing field is reported at the closing brace: {"id":"a"} has 10 characters, hence column
    // 10. A duplicate is reported at the closing quote of the second key, before its value is
    // read: in {"id":"a","id":"a" that is column 14. A scalar of the wrong type is reported where
    // its token ends, but a list or map before it is entered: the [] given for env starts at
    // column 28 and the error says 27.
    const std::vector<ErrorCase> cases = {
        {"missing required", R"({"id":"a"})", "missing field `slug` at line 1 column 10"},
        {"first missing in declaration order", R"({})", "missing field `id` at line 1 column 2"},
        {"letter case makes another key", R"({"Slug":"b","id":"a"})", "missing field `slug` at line 1 column 21"},
        {"duplicate even when equal", R"({"id":"a","id":"a","slug":"b"})", "duplicate field `id` at line 1 column 14"},
        {"duplicate through an escaped key", R"({"id":"a","\u0069d":"b"})", "duplicate field `id` at line 1 column 19"},
        {"null in a defaulted text", R"({"id":"a","slug":"b","description":null})",
         "invalid type: null, expected a string at line 1 column 39"},
        {"number for a text", R"({"id":5,"slug":"b"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {"text for a list", R"({"id":"a","slug":"b","tags":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 31"},
        {"null for a list", R"({"id":"a","slug":"b","tags":null})",
         "invalid type: null, expected a sequence at line 1 column 32"},
        {"list for a map", R"({"id":"a","slug":"b","env":[]})", "invalid type: sequence, expected a map at line 1 column 27"},
        {"null inside a map", R"({"id":"a","slug":"b","env":{"k":null}})",
         "invalid type: null, expected a string at line 1 column 36"},
        {"text for a record", R"({"id":"a","slug":"b","channel":"x"})",
         "invalid type: string \"x\", expected struct Channel at line 1 column 34"},
        {"nested record missing its field", R"({"id":"a","slug":"b","channel":{}})",
         "missing field `command` at line 1 column 33"},
        {"nested array form too short", R"({"id":"a","slug":"b","channel":[]})",
         "invalid length 0, expected struct Channel with 5 elements at line 1 column 33"},
        {"boolean for a boolean field's text", R"({"id":"a","slug":"b","channel":{"command":"c","shared":"yes"}})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 60"},
        {"escapes inside a text", R"({"id":"a\"\n"})",
         "missing field `slug` at line 1 column 14"},
        {"top-level null", "null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"top-level text", R"("x")", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
        {"top-level number", "5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"second value", R"({"id":"a","slug":"b"}{})", "trailing characters at line 1 column 22"},
        {"stray letter", R"({"id":"a","slug":"b"} x)", "trailing characters at line 1 column 23"},
        {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"invalid UTF-8 in a text", "{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
        {"invalid UTF-8 in a skipped text", "{\"x\":\"\xc3\x28\",\"id\":\"a\",\"slug\":\"b\"}",
         "invalid unicode code point at line 1 column 7"},
        {"lone surrogate", R"({"id":"\ud800"})", "lone surrogate in hex escape at line 1 column 13"},
        {"lines and columns", "{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}", "duplicate field `id` at line 3 column 6"},
        {"missing at a closing brace on its own line", "{\n  \"id\": \"a\"\n}", "missing field `slug` at line 3 column 1"},
        {"semantic error before a later syntax error", R"({"id":1,"slug":)",
         "invalid type: integer `1`, expected a string at line 1 column 7"},
    };
    // Reading stops at the first error, which is why the last row reports the wrong type at column
    // 7 and not the cut-off end. EXPECT, unlike ASSERT, lets the remaining rows run after a
    // mismatch.
    for (const auto& c : cases) EXPECT_EQ(error_of<Manifest>(c.input), c.error) << c.name;
}

TEST(JsonRecord, EscapedKeysMatchAfterUnescaping) {
    auto m = core::read_json<Manifest>(R"({"\u0069d":"a","sl\u0075g":"b\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->id, "a");
    EXPECT_EQ(m->slug, "b\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonRecord, IntegerWidthsAndFloatTokens) {
    // The form of the token decides before its value does. 300.0 and 3e2 are whole numbers, but
    // the fraction or exponent makes them floating point, so u32 refuses them as an "invalid
    // type", and 3e2 is shown as `300.0`. An integer token outside the range, such as -1 or
    // 4294967296, is an "invalid value" instead. For f64 a magnitude that is too large is an
    // error, while one that is too small still reads.
    const std::vector<ErrorCase> cases = {
        {"u8 max", R"({"u8":255})", "(read)"},
        {"u8 over", R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
        {"u32 whole float", R"({"u32":300.0})", "invalid type: floating point `300.0`, expected u32 at line 1 column 12"},
        {"u32 exponent", R"({"u32":3e2})", "invalid type: floating point `300.0`, expected u32 at line 1 column 10"},
        {"u32 negative", R"({"u32":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {"u32 over", R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {"u32 quoted", R"({"u32":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 10"},
        {"u32 minus zero", R"({"u32":-0})", "(read)"},
        {"u64 max", R"({"u64":18446744073709551615})", "(read)"},
        {"u64 over", R"({"u64":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 27"},
        {"u64 null", R"({"u64":null})", "invalid type: null, expected u64 at line 1 column 11"},
        {"u64 boolean", R"({"u64":true})", "invalid type: boolean `true`, expected u64 at line 1 column 11"},
        {"i32 min", R"({"i32":-2147483648})", "(read)"},
        {"i32 under", R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
        {"i32 over", R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
        {"i64 min", R"({"i64":-9223372036854775808})", "(read)"},
        {"i64 over", R"({"i64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {"i64 under", R"({"i64":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 27"},
        {"i64 small fraction", R"({"i64":1.5e-7})", "invalid type: floating point `0.00000015`, expected i64 at line 1 column 13"},
        {"f64 integer", R"({"f64":7})", "(read)"},
        {"f64 out of range", R"({"f64":1e400})", "number out of range at line 1 column 12"},
        {"f64 underflow is zero", R"({"f64":1e-400})", "(read)"},
        {"f64 text", R"({"f64":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 10"},
        {"leading zero", R"({"u32":01})", "invalid number at line 1 column 9"},
        {"bare minus", R"({"u32":-})", "invalid number at line 1 column 9"},
        {"fraction without digits", R"({"f64":1.})", "invalid number at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Numbers>(c.input), c.error) << c.name;

    // The table shows that the extremes are accepted, not what they become. This read checks the
    // stored numbers, which would change if the integers passed through a double:
    // 18446744073709551615 has no exact double.
    auto n = core::read_json<Numbers>(R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":7,"u32":-0})");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->u64, UINT64_MAX);
    EXPECT_EQ(n->i64, INT64_MIN);
    EXPECT_EQ(n->f64, 7.0);
    EXPECT_EQ(n->u32, 0u);
}

TEST(JsonRecord, ArrayForm) {
    // Elements fill the fields by position. An array may end early once the required fields are
    // given, but it cannot skip one: ["a","b",null] fails because null is no text for description.
    // A tenth element is refused where it starts, at column 37, and a nested record applies the
    // same rule to its sixth element at column 46.
    const std::vector<ErrorCase> cases = {
        {"empty", "[]", "invalid length 0, expected struct Manifest with 9 elements at line 1 column 2"},
        {"ends before the second required", R"(["a"])",
         "invalid length 1, expected struct Manifest with 9 elements at line 1 column 5"},
        {"null in a defaulted field", R"(["a","b",null])", "invalid type: null, expected a string at line 1 column 13"},
        {"one element too many", R"(["a","b","d",1,null,[],{},null,null,0])", "trailing characters at line 1 column 37"},
        {"nested record too long", R"(["a","b","",0,null,[],{},["c","n","d",1,true,2]])",
         "trailing characters at line 1 column 46"},
        {"nested record skips a defaulted text", R"(["a","b","",0,null,[],{},["c",1]])",
         "invalid type: integer `1`, expected a string at line 1 column 31"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Manifest>(c.input), c.error) << c.name;

    // Two elements are enough, since id and slug are the first two fields and the other seven have
    // defaults.
    auto m = core::read_json<Manifest>(R"(["a","b"])");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->slug, "b");

    // Fills the nine fields by position. The channel is itself an array holding just its command,
    // so its delay stays at 5.
    m = core::read_json<Manifest>(R"(["a","b","d",7,null,["t"],{"k":"v"},["c"],{"z":1}])");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->port, 7u);
    EXPECT_FALSE(m->homepage);
    EXPECT_EQ(m->tags, std::vector<std::string>{"t"});
    ASSERT_TRUE(m->channel);
    EXPECT_EQ(m->channel->command, "c");
    EXPECT_EQ(m->channel->restart_delay_secs, 5u);
    EXPECT_EQ(m->extra, nlohmann::json({{"z", 1}}));
}

TEST(JsonRecord, AliasCountsAsTheSameField) {
    auto t = core::read_json<Tool>(R"({"name":"n","input_schema":{"type":"object"}})");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(*t->input_schema, nlohmann::json({{"type", "object"}}));
    // Column 43 is the closing quote of the alias: the clash is found as soon as the second key is
    // read, yet the message uses the main key.
    EXPECT_EQ(error_of<Tool>(R"({"name":"n","inputSchema":{},"input_schema":{}})"),
              "duplicate field `inputSchema` at line 1 column 43");
    // An optional field given null and then again is still a duplicate.
    EXPECT_EQ(error_of<Tool>(R"({"name":"n","inputSchema":null,"inputSchema":{}})"),
              "duplicate field `inputSchema` at line 1 column 44");
}

TEST(JsonRecord, NestingLimitCountsKnownValuesButNotSkippedOnes) {
    // The record is level 1, so an array nested k deep in "extra" reaches
    // level k + 1; level 128 is refused.
    const std::string prefix = R"({"id":"a","slug":"b","extra":)";
    // With k = 126 the deepest level is 127 and the read succeeds; 127 is the first k to reach
    // level 128, and 128 goes one past it.
    for (std::size_t k : {126u, 127u, 128u}) {
        const std::string doc = prefix + std::string(k, '[') + std::string(k, ']') + "}";
        auto m = core::read_json<Manifest>(doc);
        if (k + 1 < 128) {
            EXPECT_TRUE(m) << "depth " << k + 1 << ": " << m.error().text();
        } else {
            ASSERT_FALSE(m) << "depth " << k + 1;
            // The record takes level 1, so the bracket that opens level 128 is the 127th, at
            // column prefix.size() + 127. The column is the same for k = 127 and k = 128 because
            // reading stops at that bracket.
            EXPECT_EQ(m.error().text(),
                      "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
        }
    }
    // The value of an unknown key is skipped whatever its depth, without
    // touching the machine stack.
    const std::size_t deep = 1'000'000;
    std::string doc = R"({"unknown":)" + std::string(deep, '[') + std::string(deep, ']') + R"(,"id":"a","slug":"b"})";
    EXPECT_TRUE(core::read_json<Manifest>(doc));
    // One closing bracket is left out, so the final brace arrives while the outermost array is
    // still open. Skipping a value must therefore still match brackets, and cannot just look for
    // the end of the value.
    doc = R"({"unknown":)" + std::string(deep, '[') + std::string(deep - 1, ']') + "}";
    auto bad = core::read_json<Manifest>(doc);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "expected `,` or `]`");
}

TEST(JsonRecord, TaggedEnum) {
    // The same step with its tag first and last must read alike. With the tag last, title and
    // fields arrive before the reader knows which record they belong to, so they have to be kept
    // until the tag is found.
    const std::string form = R"({"kind":"form","title":"T","fields":[{"key":"k","label":"L"}]})";
    const std::string form_kind_last = R"({"title":"T","fields":[{"key":"k","label":"L"}],"kind":"form"})";
    for (const auto& text : {form, form_kind_last}) {
        auto s = core::read_json<SetupStep>(text);
        ASSERT_TRUE(s) << s.error().text();
        // Asserted before the std::get calls, which throw if the variant holds another
        // alternative.
        ASSERT_EQ(s->index(), 0u);
        EXPECT_EQ(std::get<FormStep>(*s).title, "T");
        EXPECT_EQ(std::get<FormStep>(*s).fields.at(0).label, "L");
    }

    // In array form the tag is the first element and the fields of the chosen variant follow by
    // position. Args and the fields after it are left off the end and keep their defaults.
    auto g = core::read_json<SetupStep>(R"(["generate","Build","","make all"])");
    ASSERT_TRUE(g) << g.error().text();
    const auto& gen = std::get<GenerateStep>(*g);
    EXPECT_EQ(gen.title, "Build");
    EXPECT_EQ(gen.command, "make all");
    EXPECT_TRUE(gen.args.empty());

    const std::string unknown = "unknown variant `Form`, expected one of `form`, `generate`, `external`";
    // An array that is too long fails differently from one for a plain record. The seven elements
    // after the tag are counted against the six of GenerateStep and the error falls on the closing
    // bracket, column 34; a plain record reports trailing characters at the first extra element.
    const std::vector<ErrorCase> cases = {
        {"letter case", R"({"kind":"Form","title":"T"})", unknown + " at line 1 column 14"},
        {"tag not a string", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {"no tag", R"({"title":"T"})", "missing field `kind` at line 1 column 13"},
        {"empty array", "[]", "missing field `kind` at line 1 column 2"},
        {"tag twice", R"({"kind":"form","kind":"form"})", "duplicate field `kind` at line 1 column 21"},
        {"a text", R"("form")", "invalid type: string \"form\", expected internally tagged enum SetupStep at line 1 column 6"},
        {"null", "null", "invalid type: null, expected internally tagged enum SetupStep at line 1 column 4"},
        {"array form too short", R"(["form"])",
         "invalid length 0, expected struct variant SetupStep::Form with 3 elements at line 1 column 8"},
        {"array form too long", R"(["generate","t","","c",[],"","",1])",
         "invalid length 7, expected 6 elements in sequence at line 1 column 34"},
        // Members are read once the whole step is known, so their errors are
        // reported where the step ends.
        {"field error at the end of the step", R"({"kind":"form","title":5,"fields":[]} )",
         "invalid type: integer `5`, expected a string at line 1 column 37"},
        {"missing variant field", R"({"kind":"external","title":"t"})", "missing field `url` at line 1 column 31"},
        {"duplicate in a buffered nested record",
         R"({"kind":"form","title":"t","fields":[{"key":"a","key":"b","label":"l"}]})",
         "duplicate field `key` at line 1 column 72"},
        {"own expectation name", R"({"kind":"form","title":"t","fields":[{"key":"a","label":"l","maxLength":-1}]})",
         "invalid value: integer `-1`, expected usize at line 1 column 77"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<SetupStep>(c.input), c.error) << c.name;

    // Inside a record: the step's error ends the whole read.
    EXPECT_EQ(error_of<Wizard>(R"({"steps":[{"kind":"external","title":"t","url":"u"},{"kind":"x"}]})"),
              "unknown variant `x`, expected one of `form`, `generate`, `external` at line 1 column 63");
    // Steps is a plain vector and not an optional, so null is a type error and does not stand for
    // an empty list.
    EXPECT_EQ(error_of<Wizard>(R"({"steps":null})"), "invalid type: null, expected a sequence at line 1 column 13");
}

TEST(JsonRecord, TextEnum) {
    // Drives the reader by hand: the codec reads one value, then finish has to succeed as well. A
    // value that was read is written back as JSON, so the returned text covers both directions at
    // once.
    auto read = [](std::string_view text) -> std::string {
        core::JsonReader r(text);
        // Starts as a value that neither successful case expects, so a read that left f untouched
        // would show.
        Fallback f = Fallback::notify_owner;
        auto s = core::JsonCodec<Fallback>::read(r, f);
        if (!s) return s.error().text();
        if (auto e = r.finish(); !e) return e.error().text();
        return std::string(core::write_json(f));
    };
    EXPECT_EQ(read(R"("skip")"), R"("skip")");
    // An object with the name as its key and null as its value reads as the same constant, but the
    // writer uses the plain text form.
    EXPECT_EQ(read(R"({"abort":null})"), R"("abort")");
    EXPECT_EQ(read(R"("Skip")"),
              "unknown variant `Skip`, expected one of `notify_owner`, `skip`, `abort` at line 1 column 6");
    EXPECT_EQ(read("1"), "invalid type: integer `1`, expected variant identifier at line 1 column 1");
}

TEST(JsonRecord, WritesDeclarationOrderInBothStyles) {
    Manifest m;
    m.id = "a";
    m.slug = "b";
    m.tags = {"x", "y"};
    m.channel = Channel{.command = "run"};
    // The keys are given as z, a and written as a, z, because nlohmann::json keeps object keys
    // sorted. Declaration order holds for record fields, not for free-form JSON inside them.
    m.extra = {{"z", 1}, {"a", {{"k", nullptr}}}};
    // The channel's empty description has omit_empty and homepage is absent, so neither key
    // appears, while the empty name and the empty env do.
    EXPECT_EQ(core::write_json(m),
              R"({"id":"a","slug":"b","description":"","port":0,"tags":["x","y"],"env":{},)"
              R"("channel":{"command":"run","name":"","restartDelaySecs":5,"shared":false},"extra":{"a":{"k":null},"z":1}})");
    // Indented style uses two spaces per level and puts no newline at the end; an empty map stays
    // {} on its own line.
    EXPECT_EQ(core::write_json(m, core::JsonStyle::indented),
              "{\n"
              "  \"id\": \"a\",\n"
              "  \"slug\": \"b\",\n"
              "  \"description\": \"\",\n"
              "  \"port\": 0,\n"
              "  \"tags\": [\n"
              "    \"x\",\n"
              "    \"y\"\n"
              "  ],\n"
              "  \"env\": {},\n"
              "  \"channel\": {\n"
              "    \"command\": \"run\",\n"
              "    \"name\": \"\",\n"
              "    \"restartDelaySecs\": 5,\n"
              "    \"shared\": false\n"
              "  },\n"
              "  \"extra\": {\n"
              "    \"a\": {\n"
              "      \"k\": null\n"
              "    },\n"
              "    \"z\": 1\n"
              "  }\n"
              "}");

    EXPECT_EQ(core::write_json(std::vector<std::string>{}, core::JsonStyle::indented), "[]");
    // An omitted field must leave no blank line or comma behind: title is dropped and steps
    // directly follows the opening brace.
    EXPECT_EQ(core::write_json(Wizard{}, core::JsonStyle::indented), "{\n  \"steps\": []\n}");
    EXPECT_EQ(core::write_json(Window{}), R"({"width":1024,"title":null})");
    EXPECT_EQ(core::write_json(Tool{.name = "n"}), R"({"name":"n"})");
}

TEST(JsonRecord, RoundTripDropsUnknownKeysAndAbsentOptionals) {
    // Homepage is given as null and the channel as an array, two forms the writer does not use for
    // them: it drops the homepage and writes the channel as an object.
    const std::string doc =
        R"({"id":"a","slug":"b","unknown":{"deep":[1,2]},"homepage":null,"port":8080,)"
        R"("channel":["c","n","",1,true]})";
    auto m = core::read_json<Manifest>(doc);
    ASSERT_TRUE(m) << m.error().text();
    const std::string written = core::write_json(*m, core::JsonStyle::indented);
    EXPECT_EQ(written.find("unknown"), std::string::npos);
    EXPECT_EQ(written.find("homepage"), std::string::npos);
    EXPECT_EQ(written.back(), '}');
    auto again = core::read_json<Manifest>(written);
    ASSERT_TRUE(again) << again.error().text();
    // Manifest has no operator==, so the two values are compared through their written texts. The
    // text read back was indented, so this also shows that the style does not affect the result.
    EXPECT_EQ(core::write_json(*again), core::write_json(*m));

    // The tag is written first although it is no member of GenerateStep, and the empty
    // description, output_format and button_label are left out.
    const SetupStep step = GenerateStep{.title = "t", .command = "c", .args = {"--x"}};
    EXPECT_EQ(core::write_json(step), R"({"kind":"generate","title":"t","command":"c","args":["--x"]})");
    auto back = core::read_json<SetupStep>(core::write_json(step));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(std::get<GenerateStep>(*back).args, std::vector<std::string>{"--x"});
}

TEST(JsonRecord, ReadFromParsedValueHasNoPosition) {
    // The input is already parsed, so there is no text from which to take a line and column, and
    // the error ends after the field name.
    auto t = core::read_json_value<Tool>(nlohmann::json{{"inputSchema", 1}});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "missing field `name`");
    EXPECT_EQ(t.error().category, core::JsonErrorCategory::data);
}

}  // namespace
