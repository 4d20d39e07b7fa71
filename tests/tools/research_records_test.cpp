/*
 * Pins how sub-agent replies are read into records, how records are written back, and how URLs
 * become comparison keys. Most checks feed JSON text through error_of and compare the outcome with
 * the exact message, so a change of wording in the reader shows up here as a failure. Objects and
 * positional arrays are both accepted as input, with different rules about what may be left out.
 * The last two tests cover URL keys and the claim limit in the extraction schema.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json_record.h"
#include "tools/deep_research/records.h"
#include "tools/deep_research/url_key.h"

namespace orvo::tools::deep_research {
namespace {

// Folds the result into one string, "ok" or the error message, so that a table row can hold either
// outcome in the same column.
template <class T>
std::string error_of(const std::string& text) {
    auto r = core::read_json<T>(text);
    return r ? std::string("ok") : r.error().message;
}

TEST(ResearchRecords, ScopeOutOptionalAndRequiredMembers) {
    auto ok = core::read_json<ScopeOut>(R"({"question":"q","summary":"s","angles":[{"label":"a","query":"x"}]})");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->clarifying_questions.empty());
    EXPECT_FALSE(ok->angles[0].rationale);
    EXPECT_EQ(core::write_json(*ok), R"({"question":"q","summary":"s","angles":[{"label":"a","query":"x"}],)"
                                     R"("clarifying_questions":[]})");
    // Leaving the list out gives an empty list, but an explicit null is refused: the default
    // stands in for a missing member, not for a null one.
    EXPECT_NE(error_of<ScopeOut>(R"({"question":"q","summary":"s","angles":[],"clarifying_questions":null})"), "ok");
    EXPECT_EQ(error_of<ScopeOut>(R"({"question":"q","summary":"s","angles":[]})"), "ok");
    EXPECT_EQ(error_of<ScopeOut>(R"({"question":"q","summary":"s"})"), "missing field `angles`");
    EXPECT_EQ(error_of<ScopeOut>(R"("text")"), "invalid type: string \"text\", expected struct ScopeOut");
}

TEST(ResearchRecords, ReportOutReadsStrictly) {
    // The extra `quote` member is accepted on reading and is gone when the finding is written
    // back.
    const std::string finding = R"({"claim":"c","confidence":"high","sources":["u"],"evidence":"e","quote":"x"})";
    auto ok = core::read_json<ReportOut>(R"({"summary":"s","findings":[)" + finding +
                                         R"(],"caveats":"c","openQuestions":null})");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->open_questions);
    EXPECT_EQ(core::write_json(ok->findings[0]), R"({"claim":"c","confidence":"high","sources":["u"],"evidence":"e"})");
    EXPECT_EQ(error_of<ReportOut>(R"({"findings":[]})"), "missing field `summary`");
    EXPECT_EQ(error_of<ReportOut>(R"({"summary":"s","findings":[]})"), "missing field `caveats`");
    // Variant names are matched by exact case, so `High` does not pass for `high`.
    EXPECT_EQ(error_of<ReportOut>(
                  R"({"summary":"s","caveats":"c","findings":[{"claim":"c","confidence":"High","sources":[],"evidence":"e"}]})"),
              "unknown variant `High`, expected one of `high`, `medium`, `low`");
    // A repeated member is an error; neither the first nor the last value wins.
    EXPECT_EQ(error_of<ReportOut>(R"({"summary":"s","summary":"t","findings":[],"caveats":"c"})"),
              "duplicate field `summary`");
}

TEST(ResearchRecords, ExtractOutAndEnumForms) {
    struct Case {
        std::string text;
        std::string error;
    };
    // An enum may be a plain string or a map with that variant as its single key and null as the
    // value, so zero keys and two keys both fail with the count in the message. Names are neither
    // trimmed nor case-folded. Unknown members are skipped at both levels, and a record given as
    // an array is read by position.
    const Case cases[] = {
        {R"({"sourceQuality":"blog","claims":[]})", "ok"},
        {R"({"sourceQuality":"blog","publishDate":null,"claims":[]})", "ok"},
        {R"({"sourceQuality":{"primary":null},"claims":[]})", "ok"},
        {R"(["forum",null,[["c","q","central"]]])", "ok"},
        {R"({"sourceQuality":"blog","publishDate":3,"claims":[]})", "invalid type: integer `3`, expected a string"},
        {R"({"sourceQuality":"Primary","claims":[]})",
         "unknown variant `Primary`, expected one of `primary`, `secondary`, `blog`, `forum`, `unreliable`"},
        {R"({"sourceQuality":" primary","claims":[]})",
         "unknown variant ` primary`, expected one of `primary`, `secondary`, `blog`, `forum`, `unreliable`"},
        {R"({"sourceQuality":{},"claims":[]})", "invalid length 0, expected map with a single key"},
        {R"({"sourceQuality":{"primary":null,"blog":null},"claims":[]})", "invalid length 2, expected map with a single key"},
        {R"({"sourceQuality":"blog","claims":{}})", "invalid type: map, expected a sequence"},
        {R"({"sourceQuality":"blog","claims":[{"claim":"c","quote":"q","importance":"central"},{"claim":"c","importance":"central"}]})",
         "missing field `quote`"},
        {R"({"sourceQuality":"blog","extra":1,"claims":[{"claim":"c","quote":"q","importance":"central","x":[]}]})", "ok"},
        {R"(["blog"])", "invalid length "},
        {R"(7)", "invalid type: integer `7`, expected struct ExtractOut"},
    };
    for (const auto& c : cases) {
        auto e = error_of<ExtractOut>(c.text);
        // Compared by prefix, so the `["blog"]` row fixes only the start of its message;
        // VerdictAndSearchForms checks how the same message ends.
        EXPECT_TRUE(e.starts_with(c.error)) << c.text << " -> " << e;
    }
    auto forum = core::read_json<ExtractOut>(R"(["forum",null,[["c","q","supporting"]]])");
    ASSERT_TRUE(forum);
    EXPECT_EQ(forum->source_quality, SourceQuality::forum);
    EXPECT_EQ(forum->claims.at(0).importance, Importance::supporting);
}

TEST(ResearchRecords, AnAngleArrayHoldsAllThreeElements) {
    // As an object an angle may omit its rationale, but as an array it must hold the third
    // element, even if that is null. A fourth element is reported as trailing characters, not as a
    // wrong length.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["a","q","why"])", "ok"},
        {R"(["a","q",null])", "ok"},
        {R"({"label":"a","query":"q"})", "ok"},
        {R"(["a","q"])", "invalid length 2, expected struct Angle with 3 elements"},
        {R"(["a"])", "invalid length 1, expected struct Angle with 3 elements"},
        {R"(["a","q",null,1])", "trailing characters"},
    };
    for (const auto& [text, error] : cases) EXPECT_TRUE(error_of<Angle>(text).starts_with(error)) << text << " -> " << error_of<Angle>(text);
    // The same length rule holds for an angle nested inside a scope.
    EXPECT_TRUE(error_of<ScopeOut>(R"({"question":"Q","summary":"s","angles":[["a","q"]]})")
                    .starts_with("invalid length 2, expected struct Angle with 3 elements"));
}

TEST(ResearchRecords, VerdictAndSearchForms) {
    auto v = core::read_json<Verdict>(R"({"refuted":true,"evidence":"e","confidence":"low","counterSource":null})");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->counter_source);
    EXPECT_EQ(core::write_json(*v), R"({"refuted":true,"evidence":"e","confidence":"low"})");
    // Unlike an angle, a verdict array may stop before its last optional element: three of four
    // are enough, while two are not.
    EXPECT_EQ(error_of<Verdict>(R"([true,"e","low"])"), "ok");
    EXPECT_EQ(error_of<Verdict>(R"([true,"e"])"), "invalid length 2, expected struct Verdict with 4 elements");
    EXPECT_EQ(error_of<SearchOut>(R"([])"), "invalid length 0, expected struct SearchOut with 1 element");
    EXPECT_EQ(error_of<SearchOut>(R"({"results":[{"url":"u","title":"t","relevance":"medium"}]})"), "ok");
    EXPECT_TRUE(error_of<SearchOut>(R"({"results":[["u","t"]]})").ends_with("expected struct SearchResult with 4 elements"));
    EXPECT_TRUE(error_of<ExtractOut>(R"(["blog"])").ends_with("expected struct ExtractOut with 3 elements"));
}

TEST(ResearchUrlKey, NormalizeUrl) {
    struct Case {
        const char* in;
        const char* key;
    };
    const Case cases[] = {
        {"https://www.Example.com/a/", "example.com/a"},
        {"  HTTP://WWW.EXAMPLE.COM/a#frag///", "example.com/a"},
        {"example.com/a///", "example.com/a"},
        {"https://example.com/a?x=1#y", "example.com/a?x=1"},
        {"https://example.com/b", "example.com/b"},
        {"https:///", ""},
        {"", ""},
        {"#https://example.com", ""},
        {"ftp://www.example.com/x", "ftp://www.example.com/x"},
        {"example.com/www.x", "example.com/www.x"},
        {"\u00A0https://\u00C4BC.de/\u2003", "\u00E4bc.de"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_url(c.in), c.key) << c.in;
}

TEST(ResearchUrlKey, ExtractSchemaTakesTheLimit) {
    auto zero = extract_output_schema(0);
    auto five = extract_output_schema(5);
    EXPECT_EQ(zero["properties"]["claims"]["maxItems"], 0);
    EXPECT_EQ(five["properties"]["claims"]["maxItems"], 5);
    // Once the limit is overwritten the two schemas must be equal, which proves that the argument
    // changes nothing else in them.
    five["properties"]["claims"]["maxItems"] = 0;
    EXPECT_EQ(zero, five);
    EXPECT_EQ(zero["required"], nlohmann::json({"claims", "sourceQuality"}));
    EXPECT_EQ(zero["additionalProperties"], false);
    EXPECT_EQ(zero["properties"]["claims"]["items"]["properties"]["quote"]["minLength"], 1);
}

}  // namespace
}  // namespace orvo::tools::deep_research
