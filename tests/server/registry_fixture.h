/*
 * Gives each test an `agent` tool that reaches a registry service through a shared slot, with all
 * files in a temporary directory. The constructor opens the copied database, fills the bundle and
 * puts the service in the slot the tool already holds. Tests then write agent folders, run the
 * tool on JSON text and count the entries in the active table.
 */
#pragma once
// The `agent` tool over the real registry machinery: the agent loader on a
// temporary data directory's agents folders, a migrated SQLite file and the
// table of loaded agents.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "db/store.h"
#include "server/agents/agent_registry_service.h"
#include "server/runs/event_hub.h"
#include "support/agent_folder.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {

using nlohmann::json;

struct RegistryFixture : ::testing::Test {
    RegistryFixture() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto opened = db::open_store((dir / "orvo.db").string());
        EXPECT_TRUE(opened);
        store = *opened;
        bundle.loader = std::make_shared<agent::AgentLoader>(dir / "orvo" / "agents", dir / "user" / "agents");
        bundle.active = std::make_shared<agent::ActiveAgents>();
        // Comes last because the service is built from the store and bundle filled in above.
        slot->set(std::make_shared<AgentRegistryService>(AgentRegistryParts{store, bundle, hub}));
    }
    void user_agent(const std::string& folder, const std::string& yaml, std::string body = "You help.",
                    std::optional<std::string> agent_json = std::nullopt) {
        orvo::test::AgentFolder f(dir / "user" / "agents" / folder);
        f.front_matter(yaml).body(std::move(body));
        if (agent_json) f.agent_json(*agent_json);
        f.write();
        // Makes the loader read the folder just written, so a test can use the agent in its next
        // call.
        bundle.loader->reload();
    }
    tools::ToolResult call(const std::string& input) { return tool.execute(ctx, json::parse(input)); }
    std::size_t active_count() { return bundle.active->agents.read()->size(); }

    // Declared first and so destroyed last, after the store that uses a file in it.
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    AgentsBundle bundle;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<tools::AgentRegistrySlot> slot = std::make_shared<tools::AgentRegistrySlot>();
    tools::AgentTool tool{nullptr, nullptr, slot};
    tools::ToolContext ctx;
};

}  // namespace orvo::server
