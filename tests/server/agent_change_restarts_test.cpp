// A folder change reported for an agent with a worker restarts that worker
// (which reads its bindings again); a change for an agent without one, or a
// removal, starts nothing.
#include "server/agents/agent_change_restarts.h"

#include <gtest/gtest.h>

#include "agent/agent_worker/agent_workers.h"
#include "db/agent_workflow_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

agent::AgentFsEvent change(agent::AgentFsEvent::Kind kind, std::string key) {
    agent::AgentFsEvent e;
    e.kind = kind;
    e.key = std::move(key);
    return e;
}

TEST(AgentChangeRestartsTest, AChangedActiveAgentGetsItsWorkerRestarted) {
    test::TempDir tmp;
    test::copy_migrated_db(tmp / "orvo.db");
    auto store = db::open_store((tmp / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    ASSERT_TRUE(db::execute_on(**store,
                               "INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
                               "VALUES ('a1', 'Bot', '', '', '{}', 1)",
                               {}));
    test::LogCapture logs;
    agent::worker::WorkerServices services;
    services.store = *store;
    services.start_run = [](agent::worker::TriggeredRun) -> std::expected<std::string, std::string> { return "r"; };
    auto workers = std::make_shared<agent::worker::AgentWorkers>(std::move(services));
    workers->restart("a1");
    ASSERT_EQ(workers->binding_count("a1"), std::optional<std::size_t>(0));

    auto [tx, rx] = core::channel<agent::AgentFsEvent>(8);
    auto restarts = start_agent_change_restarts(std::move(rx));
    ASSERT_TRUE(db::upsert_agent_workflow(**store, db::AgentWorkflowBinding{.agent_id = "a1",
                                                                            .binding_name = "beat",
                                                                            .trigger_type = "manual",
                                                                            .trigger_config = ""}));
    restarts->attach(workers);
    ASSERT_TRUE(tx.send(change(agent::AgentFsEvent::Kind::Updated, "other")));
    ASSERT_TRUE(tx.send(change(agent::AgentFsEvent::Kind::Removed, "a1")));
    ASSERT_TRUE(tx.send(change(agent::AgentFsEvent::Kind::Updated, "a1")));
    ASSERT_TRUE(test::eventually([&] { return workers->binding_count("a1") == std::optional<std::size_t>(1); }));
    restarts->stop();
    EXPECT_FALSE(workers->has_worker("other"));
    EXPECT_EQ(test::LogCapture::count(logs.text(), "agent folder changed, restarting agent worker"), 1u);
    workers->stop_all();
}

}  // namespace
}  // namespace orvo::server
