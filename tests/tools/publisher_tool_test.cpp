#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_install_fixture.h"
#include "db/agent_queries.h"
#include "tools/publisher_tool/publisher_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using install_testing::json_reply;

struct PublisherToolTest : install_testing::CloudInstallFixture {
    std::shared_ptr<Tool> tool;
    PublisherToolTest() { tool = make_publisher_tool(store, cloud.base_url()); }
    ToolResult call(json input) { return tool->execute(ToolContext{}, std::move(input)); }
    void skill(const std::string& place, const std::string& name, const std::string& text) {
        std::filesystem::create_directories(tmp / place / name);
        std::ofstream(tmp / place / name / "SKILL.md", std::ios::binary) << text;
    }
    std::vector<test::RecordedRequest> skill_requests() const {
        std::vector<test::RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (r.target.starts_with("/api/v1/skills")) out.push_back(r);
        return out;
    }
};

TEST_F(PublisherToolTest, InputAndAccountRefusals) {
    struct Case {
        json input;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"action", "List"}}, "Unknown action 'List'. Available: publish, list, status"},
        {{{"action", 3}}, "Unknown action ''. Available: publish, list, status"},
        {{{"action", "status"}, {"id", 7}},
         "Missing required parameter 'id' for status action.\nExample: publisher(action: \"status\", id: "
         "\"artifact-uuid-here\")"},
        {{{"action", "publish"}},
         "Missing required parameter 'name' for publish action.\nExample: publisher(action: \"publish\", name: "
         "\"my-agent\", type: \"agent\", version: \"1.0.0\")"},
        {{{"action", "publish"}, {"name", "x"}, {"type", "Skill"}},
         "OrvoAI connection required: no bot_id configured — connect to OrvoAI first"},
        {{{"action", "list"}}, "OrvoAI connection required: no bot_id configured — connect to OrvoAI first"},
    };
    for (const auto& c : cases) {
        auto r = call(c.input);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.text) << c.input.dump();
    }
    link();
    EXPECT_EQ(call({{"action", "publish"}, {"name", "x"}, {"type", "Skill"}}).content,
              "'type' must be 'agent' or 'skill'");
    EXPECT_EQ(call({{"action", "publish"}, {"name", "../x"}, {"type", "skill"}}).content,
              "Skill '../x' not found. Check that SKILL.md exists in the skills directory.");
    EXPECT_EQ(call({{"action", "publish"}, {"name", "nobody"}, {"type", "agent"}}).content,
              "Agent 'nobody' not found locally.");
    EXPECT_TRUE(skill_requests().empty());
}

TEST_F(PublisherToolTest, PublicSkillIsPublishedThenSubmitted) {
    link();
    skill("user/skills", "seo-audit", "# SEO audit\n\nAudits pages.\n\nMore text.\n");
    skill("orvo/skills", "seo-audit", "# Installed copy\n\nOther.\n");
    cloud.script("POST", "/api/v1/skills", json_reply(200, {{"id", "a1"}}));
    cloud.script("POST", "/api/v1/skills/a1/submit", json_reply(200, {{"ok", true}}));
    auto r = call({{"action", "publish"}, {"type", "skill"}, {"name", "seo-audit"}, {"version", "1.0.0"},
                   {"visibility", "public"}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content,
              "Published **seo-audit** (skill) v1.0.0 to OrvoAI and submitted for marketplace review.\nArtifact ID: a1");
    auto reqs = skill_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/v1/skills");
    EXPECT_EQ(reqs[0].body,
              json({{"description", "Audits pages."},
                    {"manifestContent", "# SEO audit\n\nAudits pages.\n\nMore text.\n"},
                    {"name", "seo-audit"},
                    {"type", "skill"},
                    {"version", "1.0.0"},
                    {"visibility", "public"}})
                  .dump());
    EXPECT_EQ(reqs[0].headers.get("authorization").value_or(""), std::string("Bearer ") + install_testing::kCloudToken);
    EXPECT_EQ(reqs[1].target, "/api/v1/skills/a1/submit");
    EXPECT_EQ(reqs[1].body, R"({"version":"1.0.0"})");
}

TEST_F(PublisherToolTest, AnswersWithoutAnIdAreNotSubmitted) {
    link();
    skill("orvo/skills", "tidy", "Tidies.\n");
    cloud.script("POST", "/api/v1/skills", json_reply(200, {{"ok", true}}));
    auto r = call({{"action", "publish"}, {"type", "skill"}, {"name", "tidy"}, {"visibility", "public"}});
    EXPECT_EQ(r.content, "Published **tidy** (skill) v1.0.0 to OrvoAI but no artifact id returned; not submitted for review");
    EXPECT_EQ(skill_requests().size(), 1u);
    cloud.script("POST", "/api/v1/skills", json_reply(200, {{"id", "b2"}}));
    EXPECT_EQ(call({{"action", "publish"}, {"type", "skill"}, {"name", "tidy"}, {"version", ""}}).content,
              "Published **tidy** (skill) v to OrvoAI as private.\nArtifact ID: b2");
    EXPECT_EQ(skill_requests().size(), 2u);
}

// An agent is found by its stored name in any letter case or by its exact
// id; the body carries the row (its frontmatter as typeConfig when there is
// one) and the stored name.
TEST_F(PublisherToolTest, AgentsArePublishedFromTheirRows) {
    link();
    struct Case {
        const char* id;
        const char* name;
        const char* frontmatter;
        const char* asked;
        json type_config;  // null: no typeConfig member
    };
    const std::vector<Case> cases = {
        {"ag-1", "Marketing Manager", R"({"model":"m1","tools":["web"]})", "marketing manager",
         json::parse(R"({"model":"m1","tools":["web"]})")},
        {"ag-2", "Plain", "{}", "ag-2", nullptr},
        {"ag-3", "Bare", "", "BARE", nullptr},
        {"ag-4", "Broken", "model: m1", "Broken", json::object()},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(db::create_agent(*store, c.id, std::nullopt, c.name, std::string("About ") + c.name,
                                     std::string("# ") + c.name + "\n", c.frontmatter, std::nullopt, std::nullopt));
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        cloud.script("POST", "/api/v1/skills", json_reply(200, {{"id", std::string("p-") + c.id}}));
        auto r = call({{"action", "publish"}, {"type", "agent"}, {"name", c.asked}, {"version", "2.0.0"}});
        EXPECT_FALSE(r.is_error) << r.content;
        EXPECT_EQ(r.content, std::string("Published **") + c.name + "** (agent) v2.0.0 to OrvoAI as private.\nArtifact ID: p-" +
                                 c.id);
        auto reqs = skill_requests();
        ASSERT_EQ(reqs.size(), seen + 1);
        seen = reqs.size();
        json body = {{"name", c.name},
                     {"description", std::string("About ") + c.name},
                     {"type", "agent"},
                     {"manifestContent", std::string("# ") + c.name + "\n"},
                     {"version", "2.0.0"},
                     {"visibility", "private"}};
        if (!c.type_config.is_null()) body["typeConfig"] = c.type_config;
        EXPECT_EQ(json::parse(reqs.back().body), body);
    }
    // The id matches only in its exact case.
    EXPECT_EQ(call({{"action", "publish"}, {"type", "agent"}, {"name", "AG-2"}}).content,
              "Agent 'AG-2' not found locally.");
    EXPECT_EQ(skill_requests().size(), seen);
}

TEST_F(PublisherToolTest, ListAndStatus) {
    link();
    cloud.script("GET", "/api/v1/skills?limit=100", json_reply(500, {{"error", "boom"}}));
    auto failed = call({{"action", "list"}});
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(failed.content.starts_with("Failed to list artifacts: OrvoAI returned 500")) << failed.content;
    cloud.script("GET", "/api/v1/skills?limit=100",
                 json_reply(200, {{"skills",
                                   {{{"id", "a1"}, {"name", "SEO"}, {"version", "1.0.0"}, {"status", "pending"},
                                     {"description", "Audits"}},
                                    {{"id", "a2"}, {"name", "Tidy"}, {"version", "2.0"}, {"status", "live"},
                                     {"isInstalled", true}, {"description", "Cleans"}}}}}));
    EXPECT_EQ(call({{"action", "list"}}).content,
              "## Published Artifacts\n\n- **SEO** v1.0.0 [pending] — Audits\n  ID: `a1`\n- **Tidy** v2.0 [installed] — "
              "Cleans\n  ID: `a2`\n");
    cloud.script("GET", "/api/v1/skills?limit=100", json_reply(200, {{"skills", json::array()}}));
    EXPECT_EQ(call({{"action", "list"}}).content, "No published artifacts on OrvoAI.");
    cloud.script("GET", "/api/v1/skills/a1",
                 json_reply(200, {{"id", "a1"}, {"name", "SEO"}, {"version", "1.0.0"}, {"status", "pending"}}));
    EXPECT_EQ(call({{"action", "status"}, {"id", "a1"}}).content,
              "**SEO** v1.0.0\nStatus: pending\nType: unknown\nCode: none");
}

TEST(SkillDescription, Table) {
    const std::string long_para(300, 'a');
    std::string multibyte(199, 'b');
    multibyte += "\xC3\xA9tail";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# Title\n\nline one\nline two\n\nafter", "line one line two"},
        {"---\nname: x\n---\nBody", "name: x --- Body"},
        {"  # indented\nnext\n", "  # indented next"},
        {"\r\n# T\r\nfirst\r\n", "first"},
        {"", ""},
        {long_para, std::string(200, 'a') + "..."},
        {multibyte, std::string(199, 'b') + "..."},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(skill_description_from_markdown(text), want) << text;
}

}  // namespace
}  // namespace orvo::tools
