// The AGENT.md front matter: what reads, what is refused with the one
// error, the fixed layout written back, and the line edit that keeps every
// other key.
#include <gtest/gtest.h>

#include <limits>

#include "server/agents/agent_frontmatter.h"

namespace orvo::server::test {
namespace {

TEST(AgentFrontmatterTest, ReadsTheFourKeysAndSkipsTheRest) {
    auto md = parse_agent_frontmatter(
        "---\nname: Scout\ndescription: finds\nversion: 3\nauthor: {who: me}\nskills: [crm, \"@a/b\"]\n"
        "pricing:\n  model: m\n  cost: 2\n  currency: eur\n---\n\nYou sell.\n\n");
    ASSERT_TRUE(md) << md.error().to_string();
    EXPECT_EQ(md->front.name, "Scout");
    EXPECT_EQ(md->front.description, "finds");
    EXPECT_EQ(md->front.skills, (std::vector<std::string>{"crm", "@a/b"}));
    ASSERT_TRUE(md->front.pricing);
    EXPECT_EQ(md->front.pricing->model, "m");
    EXPECT_EQ(md->front.pricing->cost, 2.0);
    EXPECT_EQ(md->body, "You sell.");
}

TEST(AgentFrontmatterTest, DefaultsAndNulls) {
    struct Case {
        const char* text;
        const char* name;
        bool pricing;
        double cost;
        const char* body;
    };
    const Case cases[] = {
        {"  # Plain\n\ntext  ", "", false, 0, "# Plain\n\ntext"},
        {"---\nname: only\n---\nB", "only", false, 0, "B"},
        {"---\nname: 7\npricing: ~\n---\n", "7", false, 0, ""},
        {"---\nname: x\npricing: null\n---\n", "x", false, 0, ""},
        {"---\nname: x\npricing:\n---\n", "x", false, 0, ""},
        {"---\nname: x\npricing:\n  model: m\n---\n", "x", true, 0, ""},
        {"---\nname: x\npricing: {model: m, cost: 0.25}\n---\n", "x", true, 0.25, ""},
        {"---\nname: 'q'\nskills:\n---\n", "q", false, 0, ""},
    };
    for (const auto& c : cases) {
        auto md = parse_agent_frontmatter(c.text);
        ASSERT_TRUE(md) << c.text << ": " << md.error().to_string();
        EXPECT_EQ(md->front.name, c.name) << c.text;
        EXPECT_EQ(md->front.pricing.has_value(), c.pricing) << c.text;
        if (c.pricing) {
            EXPECT_EQ(md->front.pricing->cost, c.cost) << c.text;
        }
        EXPECT_TRUE(md->front.skills.empty()) << c.text;
        EXPECT_EQ(md->body, c.body) << c.text;
    }
}

TEST(AgentFrontmatterTest, RefusesWithTheOneError) {
    const char* refused[] = {
        "---\nname: a\nname: b\n---\n",              // a repeated key
        "---\nname: a\nskills: crm\n---\n",          // skills not a sequence
        "---\nname: a\nskills: ~\n---\n",            // nor null
        "---\n# only a comment\n---\n",              // no document
        "---\nname: a\n...\nname: b\n---\n",         // two documents
        "---\n- a\n- b\n---\n",                      // a sequence root
        "---\n~\n---\n",                             // a null root
        "---\nname: [a]\n---\n",                     // a name that is not a scalar
        "---\nname: a\npricing: cheap\n---\n",       // pricing neither a mapping nor null
        "---\nname: a\npricing: {cost: \"2\"}\n---\n",  // a quoted cost
        "---\nname: a: b: [\n---\n",                 // not YAML
    };
    for (const char* text : refused) {
        auto md = parse_agent_frontmatter(text);
        ASSERT_FALSE(md) << text;
        EXPECT_EQ(md.error().kind(), types::CoreError::Kind::Validation) << text;
        EXPECT_TRUE(md.error().message().starts_with("invalid YAML frontmatter: ")) << md.error().message();
    }
    // A second fence ends the front matter: what follows is body, not a second document.
    EXPECT_TRUE(parse_agent_frontmatter("---\nname: a\n---\nname: b\n---\n"));
}

TEST(AgentFrontmatterTest, RendersTheFixedLayout) {
    EXPECT_EQ(render_agent_md("A", "", {}, std::nullopt, ""), "---\nname: \"A\"\ndescription: \"\"\n---\n");
    EXPECT_EQ(render_agent_md("A", "d", {"x", "y"}, AgentMdPricing{"m", 2.0}, "Body"),
              "---\nname: \"A\"\ndescription: \"d\"\nskills:\n  - \"x\"\n  - \"y\"\npricing:\n  model: \"m\"\n"
              "  cost: 2\n---\n\nBody\n");
    EXPECT_EQ(yaml_cost_text(0.25), "0.25");
    EXPECT_EQ(yaml_cost_text(1e21), "1000000000000000000000");
    EXPECT_EQ(yaml_cost_text(std::numeric_limits<double>::infinity()), ".inf");
}

TEST(AgentFrontmatterTest, RenderedTextReadsBackTheSame) {
    const std::string awkward = "quote \" back \\ line\nfeed\r\ttab \x01 \xE2\x80\xA8 end";
    const AgentFrontmatter front{awkward, "d: #x", {"a - b", "'q'", "- x"}, AgentMdPricing{"m\n", 0.1}};
    const std::string text = render_agent_md(front.name, front.description, front.skills, front.pricing,
                                             "---\nbody starts like a fence");
    auto back = parse_agent_frontmatter(text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
    EXPECT_EQ(back->front, front);
    EXPECT_EQ(back->body, "---\nbody starts like a fence");
}

TEST(AgentFrontmatterTest, LineEditKeepsEveryOtherByte) {
    const std::string text =
        "---\r\nname: Old\r\nversion: 2\r\nauthor:\r\n  name: Someone\r\ndescription: >\r\n  folded\r\n  text\r\n"
        "skills: [a]\r\n---\r\nname: in the body\r\n";
    const std::string out = set_frontmatter_lines(text, std::string("New \"One\""), std::string("D"));
    EXPECT_EQ(out,
              "---\r\nname: \"New \\\"One\\\"\"\r\nversion: 2\r\nauthor:\r\n  name: Someone\r\ndescription: \"D\"\r\n"
              "skills: [a]\r\n---\r\nname: in the body\r\n");
    auto back = parse_agent_frontmatter(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->front.name, "New \"One\"");
    EXPECT_EQ(back->front.skills, std::vector<std::string>{"a"});
}

TEST(AgentFrontmatterTest, LineEditAddsAMissingLineOrRenders) {
    // No name line: one is added after the opening fence.
    EXPECT_EQ(set_frontmatter_lines("---\nversion: 2\n---\nB", std::string("N"), std::nullopt),
              "---\nname: \"N\"\nversion: 2\n---\nB");
    // No front matter: one is rendered in front of the text.
    EXPECT_EQ(set_frontmatter_lines("# Persona", std::string("N"), std::string("d")),
              "---\nname: \"N\"\ndescription: \"d\"\n---\n\n# Persona\n");
    // A flow-style front matter cannot take a line edit: rendered whole.
    EXPECT_EQ(set_frontmatter_lines("---\n{name: a, skills: [s]}\n---\nB", std::string("N"), std::nullopt),
              "---\nname: \"N\"\ndescription: \"\"\nskills:\n  - \"s\"\n---\n\nB\n");
}

}  // namespace
}  // namespace orvo::server::test
