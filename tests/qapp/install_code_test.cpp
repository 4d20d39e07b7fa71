// The install-code recogniser over a table of texts, and the per-kind texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qapp/install_code.h"

namespace orvo::qapp {
namespace {

// The text is compared only for accepted inputs; rows with no kind leave it empty.
struct Case {
    std::string input;
    std::optional<InstallCodeKind> kind;  // none: not a code
    std::string text;                     // the code text when accepted
};

TEST(InstallCode, RecognisesOnlyAWholeCodeOfAKnownPrefixAndTheAlphabet) {
    // In UTF-8 these two spaces take three bytes and two bytes, so trimming them needs whole
    // characters and not single bytes.
    const std::string ideographic = "\u3000", no_break = "\u00a0";
    // Prefix and body match in either case, and the returned text keeps the case as typed, with
    // only the surrounding white space removed. The body is two groups of four, without the
    // letters I, L, O and U. The row ending in \xc3\xa9 has 14 characters but 15 bytes, and is
    // refused either way. The last row gives its length of 14, because without it the string would
    // stop before the NUL and test a code that is merely too short.
    const Case cases[] = {
        {"SKIL-ABCD-EF12", InstallCodeKind::Skill, "SKIL-ABCD-EF12"},
        {"  skil-abcd-ef12\n", InstallCodeKind::Skill, "skil-abcd-ef12"},
        {"Plug-7k3m-x9z2", InstallCodeKind::Plugin, "Plug-7k3m-x9z2"},
        {"oRvO-0123-4567", InstallCodeKind::Connect, "oRvO-0123-4567"},
        {"WORK-ZZZZ-0000", InstallCodeKind::Workflow, "WORK-ZZZZ-0000"},
        {"AGNT-ABCD-EF12", InstallCodeKind::Agent, "AGNT-ABCD-EF12"},
        {"KINN-ABCD-EF12", InstallCodeKind::KinnJoin, "KINN-ABCD-EF12"},
        {"APPS-ABCD-EF12", InstallCodeKind::App, "APPS-ABCD-EF12"},
        {"COLL-ABCD-EF12", InstallCodeKind::Collection, "COLL-ABCD-EF12"},
        {"CONN-ABCD-EF12", InstallCodeKind::Connector, "CONN-ABCD-EF12"},
        {ideographic + "SKIL-ABCD-EF12" + ideographic, InstallCodeKind::Skill, "SKIL-ABCD-EF12"},
        {no_break + "SKIL-ABCD-EF12" + no_break, InstallCodeKind::Skill, "SKIL-ABCD-EF12"},
        {"\t\r\vSKIL-ABCD-EF12\f ", InstallCodeKind::Skill, "SKIL-ABCD-EF12"},
        {"SKIL-ABCD-EFGI", std::nullopt, ""},
        {"SKIL-ABCD-EFGL", std::nullopt, ""},
        {"SKIL-ABCD-EFGO", std::nullopt, ""},
        {"SKIL-ABCD-EFGU", std::nullopt, ""},
        {"skil-abcd-efgi", std::nullopt, ""},
        {"SKIL-AB_D-EF12", std::nullopt, ""},
        {"SKIL-AB D-EF12", std::nullopt, ""},
        {"SKIL-AB.D-EF12", std::nullopt, ""},
        {"SKIL-ABCD-EF1", std::nullopt, ""},
        {"SKIL-ABCD-EF123", std::nullopt, ""},
        {"SKIL-ABCDEFGHJ", std::nullopt, ""},
        {"SKIL-ABC-DEFGH", std::nullopt, ""},
        {"SKIL-ABCD--F12", std::nullopt, ""},
        {"SKIL_ABCD-EF12", std::nullopt, ""},
        {"SKILL-ABCD-EF1", std::nullopt, ""},
        {"TASK-ABCD-EF12", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"    ", std::nullopt, ""},
        {"SKIL", std::nullopt, ""},
        {"SKIL-", std::nullopt, ""},
        {"install SKIL-ABCD-EF12 please", std::nullopt, ""},
        {"SKIL-ABCD-EF1\xc3\xa9", std::nullopt, ""},
        {std::string("SKIL-ABCD-EF1\0", 14), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto code = parse_install_code(c.input);
        // This must end the test on a mismatch: once it holds, an accepted code implies that the
        // row has a kind, so the dereference of c.kind below is valid.
        ASSERT_EQ(code.has_value(), c.kind.has_value());
        if (!code) continue;
        EXPECT_EQ(code->kind, *c.kind);
        EXPECT_EQ(code->text, c.text);
    }
}

TEST(InstallCode, EachKindHasItsPrefixLabelCodeTypeAndProgressText) {
    struct Texts {
        InstallCodeKind kind;
        const char *prefix, *label, *code_type, *progress;
    };
    // The label and the code type are separate texts that agree for some kinds only: Connect has
    // the label "OrvoAI connection" but the type "orvo".
    const Texts table[] = {
        {InstallCodeKind::Connect, "ORVO", "OrvoAI connection", "orvo", "Connecting to OrvoAI..."},
        {InstallCodeKind::KinnJoin, "KINN", "kinn", "kinn", "Joining kinn..."},
        {InstallCodeKind::Connector, "CONN", "connection", "connection", "Adding MCP connection..."},
        {InstallCodeKind::Collection, "COLL", "collection", "collection", "Installing collection..."},
    };
    for (const auto& t : table) {
        EXPECT_EQ(install_code_prefix(t.kind), t.prefix);
        EXPECT_EQ(install_code_label(t.kind), t.label);
        EXPECT_EQ(install_code_type(t.kind), t.code_type);
        EXPECT_EQ(install_code_progress(t.kind), t.progress);
    }
    // Every prefix is recognised as its own kind.
    for (std::size_t k = 0; k < install_code_kind_count; ++k) {
        // The cast relies on the kinds being numbered from 0 without gaps. A kind added without
        // raising install_code_kind_count would not be visited here.
        const auto kind = static_cast<InstallCodeKind>(k);
        // The rest of the code is valid for each kind, so the prefix alone decides the result.
        // This fails if a kind's prefix is missing from the recogniser or leads to another kind.
        auto code = parse_install_code(std::string(install_code_prefix(kind)) + "-ABCD-EF12");
        ASSERT_TRUE(code);
        EXPECT_EQ(code->kind, kind);
    }
}

}  // namespace
}  // namespace orvo::qapp
