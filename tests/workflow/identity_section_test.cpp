// The agent's identity at the head of an activity's instructions: its soul
// and its memories, merged, filtered and cut.

#include "workflow/identity_section.h"

#include <gtest/gtest.h>

#include "db/agent_queries.h"
#include "db/memory_queries.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

// Fills the store with agents and memories. The ASSERT in a helper leaves just that helper when it
// fails, and the test body goes on.
class IdentitySectionTest : public WorkflowRunTest {
protected:
    void agent(const std::string& id, std::optional<std::string> soul) {
        ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, id, "", "", "{}", std::nullopt, std::nullopt));
        // The soul is written by a separate update, so passing nullopt leaves it unset.
        if (soul) {
            db::AgentUpdate u;
            u.soul = *soul;
            ASSERT_TRUE(db::update_agent(*store_, id, u));
        }
    }
    void memory(const std::string& key, const std::string& value, const std::string& scope) {
        ASSERT_TRUE(db::upsert_memory(*store_, "notes", key, value, std::nullopt, std::nullopt, scope));
    }
};

// An empty id, a soul of white space and an unknown agent all give nullopt, so no bare heading
// ends up in the instructions.
TEST_F(IdentitySectionTest, NothingWithoutSoulOrMemories) {
    EXPECT_EQ(build_identity_and_memory_section(*store_, ""), std::nullopt);
    agent("plain", " \n ");
    EXPECT_EQ(build_identity_and_memory_section(*store_, "plain"), std::nullopt);
    EXPECT_EQ(build_identity_and_memory_section(*store_, "missing"), std::nullopt);
}

// Memories count when their scope is exactly "u:agent:ag". The longer scope of a context (k3) and
// another agent's scope (k4) stay out, although k3's begins with the same text.
TEST_F(IdentitySectionTest, SoulAndMemories) {
    agent("ag", "  Calm and exact.");
    memory("k1", "line one\nline two", "u:agent:ag");
    // One letter over the limit: 300 are kept and an ellipsis marks the cut.
    memory("k2", std::string(301, 'v'), "u:agent:ag");
    memory("k3", "context only", "u:agent:ag:ctx:c1");
    memory("k4", "other agent", "u:agent:zz");
    auto text = build_identity_and_memory_section(*store_, "ag");
    ASSERT_TRUE(text);
    // The soul is copied as stored, leading spaces included; white space matters just for deciding
    // whether it is blank.
    EXPECT_TRUE(text->starts_with("## Who You Are\n\nEmbody this personality and tone. This is who you ARE — your voice, "
                                  "values, and boundaries.\n\n  Calm and exact.\n\n## Your Memory (recent and "
                                  "most-used)\n\n"));
    // Line breaks become spaces, so a memory stays one list entry.
    EXPECT_NE(text->find("- [notes/k1] line one line two\n"), std::string::npos);
    EXPECT_NE(text->find("- [notes/k2] " + std::string(300, 'v') + "…\n"), std::string::npos);
    EXPECT_EQ(text->find("k3"), std::string::npos);
    EXPECT_EQ(text->find("k4"), std::string::npos);
    // The closing blank line separates the section from whatever follows it.
    EXPECT_TRUE(text->ends_with("\n\n"));
}

// Checks the place of the section in a real request: directly after the execution rules, with no
// text between.
TEST_F(IdentitySectionTest, SectionFollowsTheExecutionRules) {
    agent("ag", "Calm.");
    provider_->push(Script::text({"ok"}));
    auto def = definition(workflow_doc({{{"id", "a"}, {"intent", "x"}}}));
    RunRequest req;
    req.agent_id = "ag";
    ASSERT_TRUE(run(def, req));
    const std::string system = provider_->requests()[0].system;
    EXPECT_NE(system.find("downstream activities depend on your summary.\n\n## Who You Are\n"), std::string::npos);
}

}  // namespace
}  // namespace orvo::workflow::test
