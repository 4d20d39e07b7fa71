// The setup wizard: steps tagged by "kind" anywhere in the object or first
// in the array form, their error texts, and the JSON value the interface
// gets.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "qapp/setup_wizard.h"
#include "record_cases.h"

namespace orvo::qapp {
namespace {

// Wraps the reader for this type in a callable, as the table runner takes a function and not a
// template.
auto read_setup = [](std::string_view t) { return core::read_json<ArtifactSetup>(t); };

// Puts step texts into a minimal document. The text may hold several steps separated by commas, or
// something that is no step at all, such as null.
std::string steps(std::string_view inner) { return R"({"steps":[)" + std::string(inner) + "]}"; }

// An empty message means the input must read. Rows come in near pairs that fix one rule each: a
// missing "steps" differs from a null one, "kind" may stand last in an object, and null is
// accepted for "maxLength" but refused for "required".
TEST(SetupWizardRead, TableOfEdgeCases) {
    // Lengths in array form are counted after the tag is taken off, so ["form"] has length 0 and
    // the generate row with eight items has length 7 against 6 expected. Fields carry no tag, so
    // ["k"] counts as 1 of 8. Trailing items may be left out when they are optional, as the
    // shorter generate row shows.
    test::expect_reads(
        {
            {"{}", "missing field `steps`"},
            {R"({"steps":null})", "invalid type: null, expected a sequence"},
            {R"({"steps":[]})", ""},
            {R"({"title":null,"steps":[]})", "invalid type: null, expected a string"},
            {R"("s")", "invalid type: string \"s\", expected struct ArtifactSetup"},
            {steps(R"({"title":"t","fields":[]})"), "missing field `kind`"},
            {steps("[]"), "missing field `kind`"},
            {steps(R"({"kind":"form","kind":"form","title":"t","fields":[]})"), "duplicate field `kind`"},
            {steps(R"({"kind":"Form"})"),
             "unknown variant `Form`, expected one of `form`, `generate`, `external`, `credentials`"},
            {steps(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier"},
            {steps("null"), "invalid type: null, expected internally tagged enum ArtifactSetupStep"},
            {steps(R"({"title":"t","fields":[],"kind":"form"})"), ""},
            {steps(R"({"kind":"form","title":"t"})"), "missing field `fields`"},
            {steps(R"(["form"])"), "invalid length 0, expected struct variant ArtifactSetupStep::Form with 3 elements"},
            {steps(R"(["generate","t","","c","a","f","b","x"])"), "invalid length 7, expected 6 elements in sequence"},
            {steps(R"(["generate","t","","cmd"])"), ""},
            {steps(R"({"kind":"external","title":"t","url":"u"})"), "missing field `urlLabel`"},
            {steps(R"({"kind":"generate","title":"t","command":"c","args":null})"),
             "invalid type: null, expected a sequence"},
            {steps(R"({"kind":"form","title":"t","title":"u","fields":[]})"), "duplicate field `title`"},
            {steps(R"({"kind":"form","title":"t","fields":[{"key":"k","label":"l","required":null}]})"),
             "invalid type: null, expected a boolean"},
            {steps(R"({"kind":"form","title":"t","fields":[{"key":"k","label":"l","maxLength":-1}]})"),
             "invalid value: integer `-1`, expected usize"},
            {steps(R"({"kind":"form","title":"t","fields":[{"key":"k","label":"l","maxLength":2.5}]})"),
             "invalid type: floating point `2.5`, expected usize"},
            {steps(R"({"kind":"form","title":"t","fields":[{"key":"k","label":"l","maxLength":null,"x":{}}]})"), ""},
            {steps(R"({"kind":"form","title":"t","fields":[{"key":"k","label":"l","help":{}}]})"),
             "invalid type: map, expected a string"},
            {steps(R"({"kind":"credentials","title":"t","fields":[["k"]]})"),
             "invalid length 1, expected struct ArtifactSetupField with 8 elements"},
        },
        read_setup);
}

TEST(SetupWizardRead, ArrayFormStepAndTheInterfaceValue) {
    auto s = read_setup(steps(R"(["generate","T","","run x"],{"kind":"credentials","title":"C","fields":[["k","K"]],"verifyCommand":null})"));
    ASSERT_TRUE(s) << s.error().text();
    // Stops the test here if a step is lost, because the lines below index into the list.
    ASSERT_EQ(s->steps.size(), 2u);
    // The array gives three values after the tag, and the remaining three members take their empty
    // defaults.
    EXPECT_EQ(std::get<SetupGenerateStep>(s->steps[0]), (SetupGenerateStep{"T", "", "run x", {}, "", ""}));
    const auto& creds = std::get<SetupCredentialsStep>(s->steps[1]);
    // A null command reads the same as one left out.
    EXPECT_FALSE(creds.verify_command);
    EXPECT_EQ(creds.fields[0].key, "k");
    // The field was written as ["k","K"], which fills key and label by position; the other six
    // members fall back to their defaults.
    EXPECT_FALSE(creds.fields[0].required);

    // The output leaves out what is unset: the empty strings, the missing command and the false
    // "required". An empty "args" is still written. Both sides are parsed values, so the order of
    // keys does not matter.
    EXPECT_EQ(setup_wizard_json(*s),
              nlohmann::json::parse(R"({"steps":[{"kind":"generate","title":"T","command":"run x","args":[]},
                                                {"kind":"credentials","title":"C","fields":[{"key":"k","label":"K"}]}]})"));
}

}  // namespace
}  // namespace orvo::qapp
