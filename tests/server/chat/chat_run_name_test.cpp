// The name a chat run is shown under, by who it is for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/definitions/active_agents.h"
#include "server/chat/chat_run.h"

namespace orvo::server {
namespace {

// Checks which name run_display_name picks for a chat run from the request's own display name, its
// agent id and the loaded agents. One table of cases shares a starter that has only agent A
// loaded; the last check takes the loaded agents away.
struct NameCase {
    std::string name;
    std::string agent_id;
    std::string display_name;
    std::string shown;
};

TEST(ChatRunName, TheRequestsNameElseTheLoadedAgentsElseEmptyForANamedAgent) {
    RunStarter starter;
    starter.active_agents = std::make_shared<agent::ActiveAgents>();
    {
        // The inner block ends this write access before run_display_name is called on the same
        // starter.
        auto agents = starter.active_agents->agents.write();
        (*agents)["A"] = agent::ActiveAgent{"A", "Sales Bot", "", std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt};
    }
    const std::vector<NameCase> cases = {
        {"given name wins", "A", "Given", "Given"},
        {"loaded agent", "A", "", "Sales Bot"},
        {"agent not loaded", "B", "", ""},
        {"primary agent without a profile", "", "", "Orvo"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ChatRunRequest req;
        req.agent_id = tc.agent_id;
        req.display_name = tc.display_name;
        EXPECT_EQ(run_display_name(starter, req), tc.shown);
    }
    // Agent A, found by the cases above, must now go unnamed without the null pointer being
    // followed.
    starter.active_agents.reset();
    ChatRunRequest req;
    req.agent_id = "A";
    EXPECT_EQ(run_display_name(starter, req), "");
}

}  // namespace
}  // namespace orvo::server
