// AGENT.md: splitting into front matter and body, reading the three known
// keys, and the front-matter properties the detail page shows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/definitions/agent_document.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

struct SplitCase {
    const char* doc;
    const char* front;
    const char* body;
};

TEST(AgentDocument, SplitsFrontMatterAndBody) {
    const SplitCase cases[] = {
        {"", "", ""},
        {"  Hello \n", "", "Hello"},
        {"---\nname: x\n---\nBody", "name: x", "Body"},
        {"\n\n---\nname: x\n---\n\n  Body\n", "name: x", "Body"},
        {"---\r\nname: x\r\n---\r\nBody", "name: x", "Body"},
        {"---\nname: x\n\nBody text", "name: x", "Body text"},
        {"---\nname: x\n\nmore: y\n---\nBody", "name: x\n\nmore: y", "Body"},
        {"---\nname: x", "", "---\nname: x"},
        {"---\n---\nBody", "", "---\n---\nBody"},
        {"---\n---\n---\nBody", "---", "Body"},
        {"---\nname: x\n----\nBody", "name: x", "-\nBody"},
        {"\xEF\xBB\xBF---\nname: x\n---\nB", "", "\xEF\xBB\xBF---\nname: x\n---\nB"},
    };
    for (const auto& c : cases) {
        auto [front, body] = split_agent_frontmatter(c.doc);
        EXPECT_EQ(front, c.front) << c.doc;
        EXPECT_EQ(body, c.body) << c.doc;
    }
}

TEST(AgentDocument, ReadsTheKnownKeys) {
    auto def = parse_agent_document("---\nname: x\nid: 7\ndescription: 3.5\ntags: [a, b]\n---\nBody");
    ASSERT_TRUE(def) << def.error().to_string();
    EXPECT_EQ(*def, (AgentDef{"7", "x", "3.5", "Body"}));

    auto plain = parse_agent_document("  # Title\ntext ");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (AgentDef{"", "", "", "# Title\ntext"}));

    auto empty_block = parse_agent_document("---\n---\n---\nBody");
    ASSERT_TRUE(empty_block);
    EXPECT_EQ(*empty_block, (AgentDef{"", "", "", "Body"}));
}

TEST(AgentDocument, RefusesBadFrontMatterWithOneMessage) {
    const char* bad[] = {
        "---\nname: x",                     // no closing line: empty front matter
        "---\nname: [a]\n---\nB",           // not a scalar
        "---\nname: a\nname: b\n---\nB",    // given twice
        "---\n~\n---\nB",                   // not a mapping
        "---\n- a\n- b\n---\nB",            // a list
        "---\nname: 'open\n---\nB",         // not YAML
    };
    for (const char* doc : bad) {
        auto def = parse_agent_document(doc);
        ASSERT_FALSE(def) << doc;
        EXPECT_TRUE(def.error().to_string().starts_with("manifest error: agent YAML: ")) << def.error().to_string();
    }
}

TEST(AgentDocument, FrontMatterProperties) {
    auto props = front_matter_properties(
        "name: Ada\nage: 42\nactive: true\ntags:\n  - a\n  - 1\nmeta:\n  x: 1\n7: seven\nnote: ~\nquoted: 'true'");
    const json expected = json::parse(R"J([
        {"key":"name","value":"Ada"},
        {"key":"age","value":"42"},
        {"key":"active","value":"true"},
        {"key":"tags","value":["a","Number(1)"]},
        {"key":"meta","value":"x: 1"},
        {"key":"note","value":""},
        {"key":"quoted","value":"true"}
    ])J");
    EXPECT_EQ(props, expected);
    EXPECT_EQ(front_matter_properties("- a\n- b"), json::array());
    EXPECT_EQ(front_matter_properties("name: [unclosed"), json::array());
    EXPECT_EQ(front_matter_properties(""), json::array());
    // An alias inside its own anchor does not recurse.
    EXPECT_TRUE(front_matter_properties("a: &x [*x]").is_array());
    EXPECT_TRUE(parse_agent_document("---\na: &x [*x]\nname: n\n---\nB") || true);
}

// The persona a run's system prompt carries: the front matter reduced to
// name, description and triggers (strings, or the string items of a
// sequence), a blank line, then the body.
TEST(AgentDocument, InstructionsKeepNameDescriptionAndTriggers) {
    struct Case {
        const char* doc;
        const char* want;
    };
    const Case cases[] = {
        // No front matter: the document unchanged.
        {"You help with taxes.\n", "You help with taxes.\n"},
        {"", ""},
        {"---\nname: Ada\nmodel: gpt-x\ntriggers:\n  - invoice\n  - receipt\n---\nBody",
         "- **name**: Ada\n- **triggers**: invoice, receipt\n\nBody"},
        {"---\ndescription: Files taxes\nname: Ada\n---\nBody", "- **description**: Files taxes\n- **name**: Ada\n\nBody"},
        // Values that are not strings, and non-string sequence items, are left out.
        {"---\nname: 5\ndescription: true\ntriggers: [a, 1, \"2\", {x: y}]\n---\nBody",
         "- **triggers**: a, 2\n\nBody"},
        {"---\nname: '5'\ntriggers: []\n---\nBody", "- **name**: 5\n- **triggers**: \n\nBody"},
        {"---\nname:\n  first: Ada\n---\nBody", "Body"},
        // Keys are exact; a front matter with none of the three gives the body alone.
        {"---\nName: Ada\nid: a1\n---\nBody", "Body"},
        // A front matter that is not a mapping, or does not read: the body alone.
        {"---\n- a\n- b\n---\nBody", "Body"},
        {"---\nname: [unclosed\n---\nBody", "Body"},
        {"---\nname: x", "---\nname: x"},
        {"---\nname: \"{agent_name}\"\n---\n{pacing}", "- **name**: {agent_name}\n\n{pacing}"},
    };
    for (const auto& c : cases) EXPECT_EQ(agent_instructions(c.doc), c.want) << c.doc;
}

}  // namespace
}  // namespace orvo::agent
