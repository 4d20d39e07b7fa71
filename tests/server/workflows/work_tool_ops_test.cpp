// The work tool over the real workflow manager and a migrated database: an
// agent creates and runs its own workflows and reaches no other agent's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/provider_queries.h"
#include "db/workflow_queries.h"
#include "handler_store_fixture.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/work_tool_ops.h"
#include "server/workflows/workflow_manager.h"
#include "secrets/credential.h"
#include "support/fake_cloud_server.h"
#include "support/fake_provider.h"
#include "tools/install/install_services_slot.h"
#include "tools/tool_context.h"
#include "tools/workflows/work_tool.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// The definition is JSON text, so create receives it as a string value and not as a nested object.
const std::string k_definition =
    R"({"trigger": {"type": "manual"}, "activities": [{"id": "run", "intent": "say hi"}]})";

// Puts a real WorkflowManager and the work tool on the base fixture's store, with a scripted
// provider in place of a model. The tool's calls act for the agent named in ctx_, which is
// assistant; the agent other is there to own things that assistant must not reach.
class WorkToolOpsTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would go on with a store that may not be ready.
        if (HasFatalFailure()) return;
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        // The manager gets the same provider object the fixture keeps, so a test can push answers
        // after the manager is built.
        auto providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider_});
        for (const char* id : {"assistant", "other"})
            ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, id, "", "", "{}", std::nullopt, std::nullopt));
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = std::make_shared<EventHub>(),
                                            .providers = providers,
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_});
        tool_ = tools::make_work_tool(make_work_tool_ops(manager_));
        // The middle part of the key names the acting agent: a workflow created through this
        // context gets an id that starts with agent:assistant.
        ctx_.session_key = "agent:assistant:web";
    }
    void TearDown() override {
        // manager_ is still null when SetUp stopped early. Cancelling comes before waiting because
        // a test may leave a run whose model stream is held open, and waiting comes before the
        // base TearDown because runs work on the store it takes down.
        if (manager_) {
            manager_->cancel_all_runs();
            EXPECT_TRUE(manager_->wait_runs_ended({}, 30s));
        }
        HandlerStoreTest::TearDown();
    }
    // Reads tool_ at each call, so a test that replaces the tool sends its later calls through the
    // new one.
    tools::ToolResult call(json input) { return tool_->execute(ctx_, std::move(input)); }

    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<WorkflowManager> manager_;
    std::shared_ptr<tools::Tool> tool_;
    tools::ToolContext ctx_;
};

TEST_F(WorkToolOpsTest, CreateThenRunInTheBackground) {
    // The given name is stored in a lower-case, hyphenated form: "My Workflow" becomes
    // my-workflow, and the id is that name behind the agent's prefix.
    auto created = call({{"action", "create"}, {"name", "My Workflow"}, {"definition", k_definition}});
    ASSERT_FALSE(created.is_error) << created.content;
    auto made = json::parse(created.content);
    EXPECT_EQ(made["created"], true);
    EXPECT_EQ(made["workflow"]["name"], "my-workflow");
    EXPECT_EQ(made["workflow"]["id"], "agent:assistant:my-workflow");

    // The answer is queued before the run starts, since a background run may ask the model before
    // call() has returned.
    provider_->push(Script::text({"hi"}));
    auto ran = call({{"resource", "My Workflow"}, {"action", "run"}});
    ASSERT_FALSE(ran.is_error) << ran.content;
    auto started = json::parse(ran.content);
    EXPECT_EQ(started["message"], "Workflow started in background. Use status to check progress.");
    EXPECT_EQ(started["workflow"], "my-workflow");
    const auto run_id = started["runId"].get<std::string>();
    // Waits for the run to end so that the workflow is not deleted below while its run is still
    // going.
    EXPECT_TRUE(manager_->wait_runs_ended({run_id}, 30s));
    auto status = json::parse(call({{"resource", "my-workflow"}, {"action", "status"}}).content);
    EXPECT_EQ(status["id"], run_id);

    // Delete wants the stored name exactly, although run above accepted "My Workflow". The refused
    // form is tried first, while the workflow still exists; after a delete the same message would
    // prove nothing.
    EXPECT_EQ(call({{"action", "delete"}, {"name", "My Workflow"}}).content,
              "delete failed: no workflow named My Workflow for this agent");
    EXPECT_EQ(call({{"action", "delete"}, {"name", "my-workflow"}}).content, "Workflow 'my-workflow' deleted");
}

TEST_F(WorkToolOpsTest, AnotherAgentsWorkflowsAreOutOfReach) {
    // Saved straight to the store, because the tool in this fixture acts for assistant and could
    // not create a workflow for other.
    ASSERT_TRUE(save_binding(*store_, "other", "secret",
                             json::parse(R"({"trigger": {"type": "manual"}, "activities": [{"id": "s", "intent": "x"}]})")));
    // Both ways of naming a workflow are tried, the full id and the bare name, so neither lookup
    // may leave the acting agent's own set.
    for (const char* query : {"agent:other:secret", "secret"}) {
        auto r = call({{"resource", query}, {"action", "toggle"}});
        EXPECT_TRUE(r.is_error) << query;
        EXPECT_TRUE(r.content.starts_with("workflow not found: ")) << r.content;
    }
    auto uninstall = call({{"action", "uninstall"}, {"id", "agent:other:secret"}});
    EXPECT_EQ(uninstall.content, "uninstall failed: workflow not found: agent:other:secret");
    auto rows = db::list_agent_workflows(*store_, "other");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // An error answer alone would not show that nothing changed. The row must still be there after
    // the uninstall and still be active after the two toggles.
    EXPECT_EQ((*rows)[0].is_active, 1);

    // The held stream keeps the run active, so the cancel below is refused for its owner and not
    // because the run had already finished.
    provider_->push(Script{.hold_open = true});
    // Started on the manager directly, which accepts the other agent's id; the refusals in this
    // test come from the tool's side.
    auto run_id = manager_->run("agent:other:secret", json::object(), "manual");
    ASSERT_TRUE(run_id) << run_id.error().message();
    auto cancel = call({{"action", "cancel"}, {"id", *run_id}});
    EXPECT_EQ(cancel.content, "cancel failed: workflow not found: " + *run_id);
    // A wait of 0ms only asks whether the run has ended: false means it is still active after the
    // refused cancel.
    EXPECT_FALSE(manager_->wait_runs_ended({*run_id}, 0ms));
    auto still = manager_->run_status(*run_id);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, "running");
}

// A workflow code goes through the one code installer the start-up slot
// holds: redeemed on the linked account, written, and read back as a row.
TEST_F(WorkToolOpsTest, InstallFromACodeRunsTheCodeInstallerAndAnswersTheStoredWorkflow) {
    // A function-local static is initialised once per process, so repeating the test does not set
    // the key again. The cast marks the otherwise unused result as used.
    static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("work-tool-install-test-key"));
    (void)keyed;
    constexpr const char* token = "tok-work-install";
    orvo::test::FakeCloudServer cloud{token};
    {
        // The stream is a temporary, closed at the end of this statement, so the id is on disk
        // before the installer can look for it.
        std::ofstream(home_ / "bot_id") << "3b2a1c0d-5e4f-4a6b-9c8d-7e6f5a4b3c2d";
    }
    db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = token};
    ASSERT_TRUE(db::create_auth_profile(*store_, f));

    // The tool is built over an empty slot that is filled later. The second install succeeds
    // without a new tool, which shows that the slot is read at call time.
    auto slot = std::make_shared<tools::InstallServicesSlot>();
    tool_ = tools::make_work_tool(make_work_tool_ops(manager_, slot));
    const json install = {{"action", "install"}, {"code", "WORK-ABCD-EF12"}};
    EXPECT_EQ(call(install).content,
              "install failed: install_workflow: install requires the running app (no installer configured).");

    slot->set(std::make_shared<const tools::InstallServices>(
        tools::InstallServices{.store = store_, .api_base_url = cloud.base_url(), .orvo_root = home_ / "orvo"}));
    auto reply = [](int status, const json& body) {
        return orvo::test::ScriptedResponse::text(status, body.dump(), "application/json");
    };
    const json definition = json::parse(R"({"description":"Sums up.","activities":[{"id":"a","intent":"sum up"}]})");
    cloud.script("POST", "/api/v1/codes/redeem",
                 reply(200, {{"status", "ok"},
                             {"artifact", {{"id", "w1"}, {"name", "Digest"}, {"type", "workflow"},
                                           {"code", "WORK-ABCD-EF12"}}}}));
    cloud.script("GET", "/api/v1/skills/w1",
                 reply(200, {{"id", "w1"}, {"slug", "digest"}, {"version", "1.0.0"}, {"typeConfig", definition}}));
    // Up to three download requests are answered 404. The install must still succeed, using the
    // definition that came as typeConfig.
    for (int i = 0; i < 3; ++i) cloud.script("GET", "/api/v1/apps/w1/download/*", reply(404, {{"error", "none"}}));

    auto installed = call(install);
    ASSERT_FALSE(installed.is_error) << installed.content;
    auto answer = json::parse(installed.content);
    EXPECT_EQ(answer["installed"], true);
    EXPECT_EQ(answer["workflow"]["id"], "w1");
    EXPECT_EQ(answer["workflow"]["name"], "Digest");
    EXPECT_EQ(answer["workflow"]["version"], "1.0.0");
    auto row = db::get_workflow(*store_, "w1");
    // Two checks in one: the query succeeded, and it found a row.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->code, "WORK-ABCD-EF12");

    // Only workflow codes: another kind is refused before the cloud is asked.
    const auto asked = cloud.requests().size();
    struct Case {
        const char* code;
        const char* content;
    };
    // The first code has the right shape but another prefix, the second has no code shape at all;
    // both get the same message, quoting the input.
    for (const Case& c : {Case{"SKIL-ABCD-EF12", "install failed: install_workflow: 'SKIL-ABCD-EF12' is not a "
                                                 "workflow install code (WORK-XXXX-XXXX)"},
                          Case{"hello", "install failed: install_workflow: 'hello' is not a workflow install code "
                                        "(WORK-XXXX-XXXX)"}}) {
        auto r = call({{"action", "install"}, {"code", c.code}});
        EXPECT_TRUE(r.is_error) << c.code;
        EXPECT_EQ(r.content, c.content);
    }
    // The unchanged request count is what proves the refusal came before any network call; the
    // message alone could not.
    EXPECT_EQ(cloud.requests().size(), asked);

    // A failing redeem is the installer's own message.
    cloud.script("POST", "/api/v1/codes/redeem", reply(404, {{"error", "unknown code"}}));
    // This code has the workflow prefix and shape, so it passes the local check and fails at the
    // cloud.
    auto missing = call({{"action", "install"}, {"code", "WORK-ZZZZ-ZZZZ"}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(missing.content.starts_with("install failed: install_workflow: ")) << missing.content;
}

}  // namespace
}  // namespace orvo::server::test
