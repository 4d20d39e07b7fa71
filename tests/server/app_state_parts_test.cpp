// The application state's two parts made at start-up: the shared tables
// keep each one an earlier step made and make the rest, and the chat runs
// are built over the hub, lanes and providers an earlier step made (or
// their own empty ones), with the runner reading those very objects.
#include <gtest/gtest.h>

#include "agent/approvals/approval_wait.h"
#include "agent/runner.h"
#include "comm/comm_plugin_manager.h"
#include "core/cancellation.h"
#include "db/store.h"
#include "server/chat_runs.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "server/runs/stale_runs.h"
#include "server/shared_tables.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/run_registry_access.h"

namespace orvo::server {
namespace {

// Three tables are made beforehand and must come back as the same objects. The comparisons are
// between shared pointers, so an equal but newly made table would fail. The remaining ones start
// out null in the input and must be filled.
TEST(SharedTablesStart, KeepsTheTablesMadeBeforeAndMakesTheRest) {
    SharedTables made;
    made.comm_plugins = std::make_shared<comm::CommPluginManager>();
    made.pending_approvals = agent::PendingApprovals::create();
    made.live_catalog = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
    // Copying the struct copies its pointers, which is what is left to compare with once made has
    // been moved from.
    const SharedTables before = made;

    const auto tables = start_shared_tables(std::move(made));
    EXPECT_EQ(tables.comm_plugins, before.comm_plugins);
    EXPECT_EQ(tables.pending_approvals, before.pending_approvals);
    EXPECT_EQ(tables.live_catalog, before.live_catalog);
    EXPECT_TRUE(tables.pending_answers);
    EXPECT_TRUE(tables.plan_approvals);
    EXPECT_TRUE(tables.goals);
    EXPECT_TRUE(tables.channel_providers);
    EXPECT_TRUE(tables.comm_pending_approvals);
    EXPECT_TRUE(tables.comm_pending_asks);
    // Both being non-null is not enough: one table shared by approvals and asks would pass the two
    // checks above.
    EXPECT_NE(tables.comm_pending_approvals, tables.comm_pending_asks);
    EXPECT_TRUE(tables.gateway_usage);
    EXPECT_TRUE(tables.inbound);
    // Two levels are checked: the holder must exist, while the optional inside it has no id yet.
    ASSERT_TRUE(tables.personal_kinn_id);
    EXPECT_FALSE(tables.personal_kinn_id->read()->has_value());
}

class ChatRunsStart : public ::testing::Test {
protected:
    // The migrated database is copied to its path before the store opens it, so the store starts
    // on the finished schema.
    void SetUp() override {
        test::copy_migrated_db(dir / "orvo.db");
        auto opened = db::open_store((dir / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store = std::move(*opened);
    }

    // The registry slot is passed by address and belongs to the fixture, so it outlives the
    // started runs, which are locals of each test.
    StartedChatRuns start(ChatRuns made) {
        return start_chat_runs(
            {.made = std::move(made), .runner = {.store = store, .data_dir = dir.path()}, .run_registry_slot = &slot});
    }

    test::TempDir dir;
    std::shared_ptr<db::Store> store;
    tools::RunRegistrySlot slot;
};

TEST_F(ChatRunsStart, TheRunnerReadsWhatEarlierStepsMade) {
    ChatRuns made;
    made.hub = std::make_shared<EventHub>();
    made.lanes = std::make_shared<LaneManager>();
    made.providers = std::make_shared<agent::ProviderList>();
    // The argument is a copy, so made keeps its pointers for the comparisons below.
    auto started = start(made);
    const auto& runs = started.runs;
    EXPECT_EQ(runs.hub, made.hub);
    EXPECT_EQ(runs.lanes, made.lanes);
    EXPECT_EQ(runs.providers, made.providers);
    // The main lane must be the manager's own lane of that name. A separate lane would queue work
    // apart from whoever asks the manager for "main".
    EXPECT_EQ(runs.main_lane, made.lanes->lane("main"));
    ASSERT_TRUE(runs.runner);
    // The runner holds the same list object, not a copy of it, so providers changed through either
    // pointer are seen through both.
    EXPECT_EQ(runs.runner->services().providers, made.providers);
    EXPECT_EQ(runs.sessions, runs.runner->services().sessions);
    EXPECT_TRUE(runs.presence);

    // The agent tool's slot sees the runs of this registry.
    ASSERT_TRUE(runs.run_registry);
    // One run is registered directly in the registry and then read back through the slot. Finding
    // exactly one under "main" proves that the slot reaches this registry and not another, empty
    // one.
    auto handle =
        runs.run_registry->register_run("s", "main", "Orvo", "user", "web", std::nullopt, core::CancellationToken());
    ASSERT_TRUE(slot.get());
    EXPECT_EQ(slot.get()->list_runs("main").size(), 1u);
    EXPECT_TRUE(started.stale_runs);
}

TEST_F(ChatRunsStart, MakesWhatNoStepMade) {
    auto started = start({});
    const auto& runs = started.runs;
    EXPECT_TRUE(runs.hub);
    ASSERT_TRUE(runs.lanes);
    EXPECT_EQ(runs.main_lane, runs.lanes->lane("main"));
    // Asserted non-null first, since the equality check at the end would also hold between two
    // null pointers.
    ASSERT_TRUE(runs.providers);
    ASSERT_TRUE(runs.runner);
    EXPECT_EQ(runs.runner->services().providers, runs.providers);
}

}  // namespace
}  // namespace orvo::server
