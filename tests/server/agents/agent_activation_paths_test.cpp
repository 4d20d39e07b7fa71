// The one activation behind the activation route, the agent tools' registry
// (through which the marketplace's installs activate too) and the start-up
// restore: the same stored row, the same loaded entry, and for the two that
// run with clients the same "agent_activated". Over an agent folder on a
// temporary data directory and a migrated SQLite file.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/agent_queries.h"
#include "registry_fixture.h"
#include "server/agents/agents_service.h"
#include "server/agents/agents_startup.h"
#include "tools/agent_tool/agent_registry.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;

// What an activation leaves behind.
struct Activated {
    std::int64_t enabled = 0;
    std::optional<std::string> name;  // the loaded entry's; none: not loaded
    std::string agent_md;
    bool has_config = false;
    std::vector<nlohmann::json> events;  // "agent_activated" data, in order

    bool operator==(const Activated&) const = default;
};

struct ActivationPaths : RegistryFixture {
    ActivationPaths() {
        user_agent("scout", "name: Scout\ndescription: Looks around", "You look around.",
                   R"({"skills":[],"workflows":{}})");
        auto started = start_agents(store, dir.path(), bundle.active);
        bundle.loader = started.loader;
        auto rows = db::list_agents(*store, 100);
        EXPECT_TRUE(rows);
        if (!rows) return;
        for (const auto& r : *rows) {
            if (r.name == "Scout") id = r.id;
        }
    }

    // The agent switched off as the deactivation route does it.
    void switch_off() {
        ASSERT_TRUE(AgentsService({store, bundle, nullptr}).deactivate(id));
        ASSERT_FALSE(bundle.active->agents.read()->contains(id));
    }

    Activated after(HubReceiver& rx) {
        Activated a;
        auto row = db::get_agent(*store, id);
        EXPECT_TRUE(row && *row);
        if (row && *row) a.enabled = (*row)->is_enabled;
        {
            auto table = bundle.active->agents.read();
            if (auto it = table->find(id); it != table->end()) {
                a.name = it->second.name;
                a.agent_md = it->second.agent_md;
                a.has_config = it->second.config.has_value();
            }
        }
        for (;;) {
            auto item = rx.recv_for(200ms);
            auto* ev = std::get_if<HubEventPtr>(&item);
            if (!ev) break;
            if ((*ev)->type == "agent_activated") a.events.push_back((*ev)->data.get());
        }
        return a;
    }

    // Subscribed before the start-up restore runs, so that an event of it
    // would be heard.
    HubReceiver rx = hub->subscribe();
    std::string id;
};

TEST_F(ActivationPaths, EveryEntryPointLeavesTheSameRowEntryAndEvent) {
    ASSERT_FALSE(id.empty());
    // The start-up restore runs before any client: the same row and entry, no event.
    const Activated restored = after(rx);
    ASSERT_TRUE(restored.name);
    EXPECT_EQ(restored.enabled, 1);
    EXPECT_TRUE(restored.events.empty());

    switch_off();
    ASSERT_TRUE(AgentsService({store, bundle, hub}).activate(id));
    const Activated by_route = after(rx);

    switch_off();
    auto row = db::get_agent(*store, id);
    ASSERT_TRUE(row && *row);
    auto registry = slot->get();
    ASSERT_TRUE(registry);
    auto by_tool_id = registry->activate(tools::registry_agent_from_row(**row));
    ASSERT_TRUE(by_tool_id) << by_tool_id.error().to_string();
    EXPECT_EQ(*by_tool_id, id);
    const Activated by_registry = after(rx);

    EXPECT_EQ(by_route, by_registry);
    ASSERT_EQ(by_route.events.size(), 1u);
    EXPECT_EQ(by_route.events[0], (nlohmann::json{{"agentId", id}, {"isApp", false}, {"name", "Scout"}}));
    Activated without_events = by_route;
    without_events.events.clear();
    EXPECT_EQ(without_events, restored);
}

}  // namespace
}  // namespace orvo::server
