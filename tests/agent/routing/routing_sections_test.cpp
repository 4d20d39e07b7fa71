// Labelled parts of an advisor's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/routing/advisor_sections.h"

namespace orvo::agent::routing {
namespace {

TEST(ExtractSection, TableOfCases) {
    struct Case {
        const char* name;
        std::string answer;
        std::string label;
        std::string want;
    };
    // Several label forms are tried in turn. With "**Risks**:" followed directly by the next
    // label, the form with the colon yields nothing, so the bare bold label is tried and leaves
    // ":". With "**Risks:** none" only the plain "Risks:" fits, which leaves the closing markers
    // in the result.
    const std::vector<Case> cases = {
        {"up to the next bold label", "**Risks**: data loss\nand downtime\n**Suggestion**: back up", "Risks",
         "data loss\nand downtime"},
        {"capitals matched, own case kept", "**RISKS**: Data Loss", "Risks", "Data Loss"},
        {"colon inside the bold markers", "**Risks:** none", "Risks", "** none"},
        {"plain label mid-line", "Overall risks: few, mostly cost", "Risks", "few, mostly cost"},
        {"empty first part, then the bare bold label", "**Risks**:\n**Suggestion**: go", "Risks", ":"},
        {"only inside a longer word", "Assessments: many", "Assessment", ""},
        {"to the end, trimmed", "**Suggestion**:   ship it  \n", "Suggestion", "ship it"},
        {"up to a heading", "**Assessment**: fine\n## Next\nmore", "Assessment", "fine"},
        {"no label", "Nothing structured here.", "Risks", ""},
        {"letters whose lower case is longer", "\u0130stanbul **R\u0130SKS**: \u00c7ok", "ri\u0307sks", "\u00c7ok"},
        {"invalid bytes", "\xff\xfe **Risks**: \xff", "Risks", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_section(c.answer, c.label), c.want) << c.name;
}

}  // namespace
}  // namespace orvo::agent::routing
