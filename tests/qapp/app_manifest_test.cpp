// manifest.json, signatures.json and the app window settings under the
// strict record rules, and the window's compact text.
#include <gtest/gtest.h>

#include <string>

#include "qapp/apps/app_manifest.h"
#include "record_cases.h"

namespace orvo::qapp {
namespace {

// Splices bare members behind the two required ones: with("") gives {"name":"n","version":"1"},
// and a non-empty extra gets its separating comma here, so pass it without a leading comma or
// outer braces. A name or version inside extra therefore arrives as a second occurrence, which is
// how the duplicate case is built.
std::string with(std::string_view extra) {
    return R"({"name":"n","version":"1")" + (extra.empty() ? std::string() : "," + std::string(extra)) + "}";
}

// In each row an empty second string marks input that must be accepted; otherwise it is the
// expected message. Null is accepted for window, signature and setup but refused for id, tags,
// oauth and startup_timeout. The unknown member "extra" is skipped whatever it nests.
TEST(AppManifestRead, TableOfEdgeCases) {
    // Array input fills members by position, starting with id, name, version. A short array fails
    // at the first required position it lacks, and id may be absent, so both [] and ["i"] report
    // length 1 (name), while ["i","n"] reports length 2 (version). The timeout rows sit on either
    // side of the u32 maximum 4294967295, and 800.0 is refused because a floating point literal is
    // not an integer even when whole.
    test::expect_reads(
        {
            {with(""), ""},
            {R"({"name":"n"})", "missing field `version`"},
            {R"({"id":"i"})", "missing field `name`"},
            {with(R"("name":"m")"), "duplicate field `name`"},
            {with(R"("window":{},"window":{})"), "duplicate field `window`"},
            {with(R"("id":null)"), "invalid type: null, expected a string"},
            {with(R"("tags":null)"), "invalid type: null, expected a sequence"},
            {with(R"("oauth":null)"), "invalid type: null, expected a sequence"},
            {with(R"("startup_timeout":null)"), "invalid type: null, expected u32"},
            {with(R"("window":null,"signature":null,"setup":null)"), ""},
            {with(R"("startup_timeout":4294967295)"), ""},
            {with(R"("startup_timeout":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
            {with(R"("startup_timeout":-1)"), "invalid value: integer `-1`, expected u32"},
            {with(R"("startup_timeout":1.5)"), "invalid type: floating point `1.5`, expected u32"},
            {with(R"("window":{"width":800.0})"), "invalid type: floating point `800.0`, expected u32"},
            {with(R"("window":"big")"), "invalid type: string \"big\", expected struct AppWindowConfig"},
            {with(R"("oauth":[{}])"), "missing field `provider`"},
            {with(R"("oauth":[[]])"), "invalid length 0, expected struct OAuthRequirement with 2 elements"},
            {with(R"("signature":{"key_id":null})"), "invalid type: null, expected a string"},
            {with(R"("signature":"x")"), "invalid type: string \"x\", expected struct ManifestSignature"},
            {with(R"("extra":{"a":[1,{"b":null}]})"), ""},
            {with(R"("setup":{"steps":[{"kind":"Form"}]})"),
             "unknown variant `Form`, expected one of `form`, `generate`, `external`, `credentials`"},
            {R"(["i","n","v"])", ""},
            {R"(["i","n"])", "invalid length 2, expected struct Manifest with 19 elements"},
            {"[]", "invalid length 1, expected struct Manifest with 19 elements"},
            {R"(["i"])", "invalid length 1, expected struct Manifest with 19 elements"},
            {"null", "invalid type: null, expected struct Manifest"},
            {with("") + "[]", "trailing characters"},
        },
        [](std::string_view t) { return read_manifest(t); });
}

TEST(AppManifestRead, DefaultsAndArrayForms) {
    // Object and array forms may be mixed in one document: the two-element window leaves resizable
    // and title at their defaults, and ["q",["s"]] is the positional twin of the object entry
    // before it.
    auto m = read_manifest(with(R"("window":[800,600],"oauth":[{"provider":"p"},["q",["s"]]])"));
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->runtime, "local");
    EXPECT_EQ(m->protocol, "grpc");
    EXPECT_EQ(m->startup_timeout, 0u);
    EXPECT_TRUE(m->id.empty());
    EXPECT_FALSE(m->signature);
    EXPECT_FALSE(m->setup);
    EXPECT_EQ(m->window, (AppWindowConfig{800, 600, true, std::nullopt}));
    EXPECT_EQ(m->oauth, (std::vector<OAuthRequirement>{{"p", {}}, {"q", {"s"}}}));

    // Signature members left out become empty strings, whereas an explicit null for key_id is an
    // error in the table above.
    auto sig = read_manifest(with(R"("signature":{"algorithm":"ed25519","key_id":"k"})"));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->signature, (ManifestSignature{"ed25519", "k", "", "", ""}));
}

TEST(SignaturesFileRead, TableOfEdgeCases) {
    // No member is required, so both {} and [] are accepted. The files map, unlike the optional
    // strings, refuses null.
    test::expect_reads(
        {
            {"{}", ""},
            {"[]", ""},
            {R"({"files":null})", "invalid type: null, expected a map"},
            {R"({"manifestSignature":"a","manifestSignature":"b"})", "duplicate field `manifestSignature`"},
            {R"({"files":{},"files":{}})", "duplicate field `files`"},
            {R"({"files":{"a":1}})", "invalid type: integer `1`, expected a string"},
            {R"("x")", "invalid type: string \"x\", expected struct SignaturesFile"},
        },
        [](std::string_view t) { return read_signatures_file(t); });
    // Three lenient rules in one input: a key repeated inside the files map keeps its last value
    // ("2"), although a repeated struct member is an error; the snake_case spelling is an unknown
    // member and is skipped; a null binarySha256 reads as absent.
    auto s = read_signatures_file(R"({"files":{"a":"1","a":"2"},"manifest_signature":"skipped","binarySha256":null})");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (SignaturesFile{std::nullopt, std::nullopt, std::nullopt, {{"a", "2"}}}));
}

TEST(AppWindowConfigText, CompactWithEveryMember) {
    // Array elements left off the end take the defaults, so [640] keeps height 768. The text
    // always lists the four members in declared order, whatever the input order, and writes an
    // absent title as null.
    struct Case {
        const char* input;
        const char* text;
    } cases[] = {
        {"{}", R"({"width":1024,"height":768,"resizable":true,"title":null})"},
        {"[800,600]", R"({"width":800,"height":600,"resizable":true,"title":null})"},
        {"[640]", R"({"width":640,"height":768,"resizable":true,"title":null})"},
        {R"({"title":"Bo\"ard","resizable":false,"height":1})", R"({"width":1024,"height":1,"resizable":false,"title":"Bo\"ard"})"},
        {R"([1,2,false,null])", R"({"width":1,"height":2,"resizable":false,"title":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto w = read_window_config(c.input);
        ASSERT_TRUE(w) << w.error().text();
        EXPECT_EQ(window_config_text(*w), c.text);
        // Reading the written text back must give an equal config, which also proves that the
        // escaped quote in the title survives both directions.
        auto again = read_window_config(window_config_text(*w));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *w);
    }
    // A window has four members, so the fifth element is left over once they are read and is
    // refused rather than ignored.
    auto refused = read_window_config("[1,2,true,null,5]");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "trailing characters");
}

}  // namespace
}  // namespace orvo::qapp
