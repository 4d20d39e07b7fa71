// The agents the start-up sync creates get their dependencies installed
// like an agent added while running: only created agents count, one
// cascade per definition that names dependencies, and nothing while
// automatic installs are off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "server/agents/new_agent_dependencies.h"
#include "server/agents/agents_startup.h"
#include "server/runs/event_hub.h"
#include "support/agent_folder.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/install/code_installer.h"

namespace orvo::server {
namespace {

using nlohmann::json;

constexpr const char* kNeeds = R"({"skills":["@acme/skills/notes"]})";

class StartupAgentDependencies : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store = *opened;
        installs->store = store;
        installs->skills_root = tmp / "skills";
        installs->events = [hub = hub](std::string_view type, const json& data) {
            hub->broadcast_event(std::string(type), data);
        };
    }
    void auto_install(bool on) {
        auto conn = store->get_conn();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->exec_batch(std::string("UPDATE settings SET auto_install_deps = ") + (on ? "1" : "0") +
                                        " WHERE id = 1"));
    }
    // The events sent until the cascade says it is complete or a marker
    // comes.
    std::vector<json> events_until_complete() {
        std::vector<json> out;
        for (;;) {
            auto item = events.recv_for(std::chrono::seconds(10));
            auto* ev = std::get_if<HubEventPtr>(&item);
            if (!ev) return out;
            out.push_back({{"type", (*ev)->type}, {"data", (*ev)->data.get()}});
            if ((*ev)->type == "dep_cascade_complete" || (*ev)->type == "marker") return out;
        }
    }

    test::TempDir tmp;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    HubReceiver events = hub->subscribe();
    std::shared_ptr<tools::InstallServices> installs = std::make_shared<tools::InstallServices>();
};

TEST_F(StartupAgentDependencies, CreatedAgentsOnlyOneCascadePerDefinitionThatNeedsSomething) {
    const auto agents_dir = tmp / "user" / "agents";
    test::AgentFolder(agents_dir / "plain").front_matter("name: Plain").write();
    test::AgentFolder(agents_dir / "free").front_matter("name: Free").agent_json(R"({"skills":[]})").write();
    test::AgentFolder(agents_dir / "needy").front_matter("name: Needy").agent_json(kNeeds).write();

    auto first = start_agents(store, tmp.path());
    int needing = 0;
    for (const auto& a : first.created) needing += a.definition.find("@acme/skills/notes") != std::string::npos;
    EXPECT_EQ(needing, 1);
    EXPECT_GE(first.created.size(), 2u) << "the agent that needs nothing is created too";

    // Off: nothing is installed and no cascade is announced (the task is
    // not even started, so the marker sent after it is the first event).
    auto_install(false);
    install_new_agent_dependencies(*store, installs, first.created);
    hub->broadcast_event("marker", json::object());
    auto off = events_until_complete();
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off.front()["type"], "marker");

    auto_install(true);
    install_new_agent_dependencies(*store, installs, first.created);
    auto seen = events_until_complete();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front()["type"], "dep_cascade_start");
    EXPECT_EQ(seen.front()["data"], (json{{"total", 1}}));
    EXPECT_EQ(seen.back()["type"], "dep_cascade_complete");
    int starts = 0;
    for (const auto& e : seen) starts += e["type"] == "dep_cascade_start";
    EXPECT_EQ(starts, 1);
    // The task ends after the one cascade: a marker sent once it is done
    // comes next.
    hub->broadcast_event("marker", json::object());
    auto rest = events_until_complete();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front()["type"], "marker") << "no second cascade";

    // The next start finds the rows: an existing agent, even with a new
    // dependency, is only updated.
    test::AgentFolder(agents_dir / "plain")
        .front_matter("name: Plain")
        .agent_json(R"({"skills":["@acme/skills/other"]})")
        .write();
    EXPECT_TRUE(start_agents(store, tmp.path()).created.empty());
}

}  // namespace
}  // namespace orvo::server
