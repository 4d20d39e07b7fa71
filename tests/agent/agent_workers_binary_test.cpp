// The real program starts a worker for each active agent, and its
// heartbeat binding is counted.
#include <gtest/gtest.h>

#include <string>

#include "support/agent_folder.h"
#include "support/orvo_process.h"

namespace {

TEST(AgentWorkersProgram, AWorkerStartsForTheAgentFromItsFolder) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::AgentFolder(orvo.home() / "user" / "agents" / "bot")
        .front_matter("name: Bot")
        .agent_json(R"({"name":"Bot","workflows":{"beat":{"trigger":{"type":"heartbeat","interval":"30m"},)"
                    R"("activities":[{"id":"s","type":"prompt","intent":"check"}]}}})")
        .write();
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    const std::string out = orvo.output();
    // One line per active agent: the primary one without bindings, Bot with its heartbeat.
    bool bot = false;
    for (auto at = out.find("agent worker started agent="); at != std::string::npos;
         at = out.find("agent worker started agent=", at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("bindings=1") != std::string::npos) bot = true;
    }
    EXPECT_TRUE(bot) << out;
    EXPECT_TRUE(orvo.stop());
    EXPECT_NE(orvo.output().find("agent worker stopped"), std::string::npos) << orvo.output();
}

}  // namespace
