// Remembered facts grouped by their bracketed category.
#include "agent/prompt/fact_lines.h"

#include <gtest/gtest.h>

namespace orvo::agent::prompt {
namespace {

// Runs a table of inputs through parse_fact_line and compares the whole returned string, so the
// headings, the empty line between groups and the missing final line feed are all pinned. Without
// a tagged line the facts come out as a plain list with no heading; one tagged line is enough to
// put the untagged facts under "### General".
TEST(FactLines, Grouping) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"only untagged", {"city: Pune", "pet: cat"}, "- city: Pune\n- pet: cat"},
        {"tagged and untagged",
         {"city: Pune", "editor:  [work]  vim  "},
         "### General\n- city: Pune\n\n### Work\n- editor: vim"},
        {"byte order: capitals first",
         {"[zeta] z", "[Alpha] a", "[beta] b"},
         "### Alpha\n- a\n\n### Beta\n- b\n\n### Zeta\n- z"},
        {"no key", {"[home] Lives near the river"}, "### Home\n- Lives near the river"},
        {"key keeps its blanks", {"  my key : [x] fact"}, "### X\n-   my key : fact"},
        {"non-ASCII category", {"k: [\xC3\xA9quipe] Five people"}, "### \xC3\x89quipe\n- k: Five people"},
        {"line feed stays whole", {"a: [x] one\ntwo"}, "- a: [x] one\ntwo"},
        {"one category that is not general", {"[work] a", "[work] b"}, "### Work\n- a\n- b"},
        {"letter case makes two groups", {"[Work] a", "[work] b"}, "### Work\n- a\n\n### Work\n- b"},
        {"empty category is no tag", {"k: [] v"}, "- k: [] v"},
    };
    // The case name is streamed into the failure message because the loop shares one EXPECT_EQ,
    // which could not otherwise say which row failed.
    for (const auto& c : cases) EXPECT_EQ(parse_fact_line(c.lines), c.want) << c.name;
}

}  // namespace
}  // namespace orvo::agent::prompt
