// Saving an agent's binding over a real migrated database and a package
// folder: every copy in step (the agents row, the binding row, the schedule
// row and agent.json), and the refusals that leave everything as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "db/store.h"
#include "handler_store_fixture.h"
#include "qapp/agent/agent_records.h"
#include "server/workflows/binding_definitions.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// nlohmann's json keeps object keys sorted by default, so two documents with equal content dump to
// the same text and the tests can compare strings.
json morning(const std::string& cron = "0 7 * * *") {
    return {{"trigger", {{"type", "schedule"}, {"cron", cron}}},
            {"description", "News at seven"},
            {"activities", json::array({{{"id", "read"}, {"intent", "read the news"}}})}};
}

class BindingDefinitionsTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        folder_ = home_ / "agents" / "A";
        std::filesystem::create_directories(folder_);
        // The agent starts with a key that has nothing to do with workflows, so a save that
        // rewrote the document without keeping the rest would be noticed.
        ASSERT_TRUE(db::create_agent(*store_, "A", std::nullopt, "Desk", "", "", R"({"skills":["notes"]})",
                                     std::nullopt, std::nullopt));
        // The recorded path leads a save to the package folder. The folder is empty at this point;
        // agent.json first appears with a save.
        ASSERT_TRUE(db::set_agent_qapp_path(*store_, "A", folder_.string()));
    }
    // A failed read gives "", which no valid definition equals, so a comparison fails instead of
    // dereferencing an empty optional.
    std::string frontmatter() {
        auto a = db::get_agent(*store_, "A");
        return a && *a ? (*a)->frontmatter : "";
    }
    std::string agent_json() { return core::read_file(folder_ / "agent.json").value_or(""); }
    std::filesystem::path folder_;
};

TEST_F(BindingDefinitionsTest, ASavedBindingIsInEveryCopy) {
    // The save returns the name it stored, "morning-news", and later calls have to use that form.
    auto saved = save_binding(*store_, "A", "Morning News", morning());
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, "morning-news");

    // In a braced json value {"notes"} becomes an array, while {{"morning-news", ...}}, a list of
    // key and value pairs, becomes an object.
    const json expected = {{"skills", {"notes"}}, {"workflows", {{"morning-news", morning()}}}};
    EXPECT_EQ(frontmatter(), expected.dump());
    const std::string file = agent_json();
    // The database holds the compact text and the file holds the same document indented by two
    // spaces. The comparison is exact, down to the missing final newline.
    EXPECT_EQ(file, expected.dump(2));
    EXPECT_FALSE(file.ends_with("\n"));
    EXPECT_NE(file.find("\n  \"skills\": [\n    \"notes\"\n  ],"), std::string::npos) << file;

    auto rows = db::list_agent_workflows(*store_, "A");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].binding_name, "morning-news");
    EXPECT_EQ((*rows)[0].trigger_type, "schedule");
    // The schedule row is found by a name built from agent and binding, "agent-A-morning-news";
    // its command is the workflow id with colons, "agent:A:morning-news".
    auto cron = db::get_cron_job_by_name(*store_, "agent-A-morning-news");
    ASSERT_TRUE(cron && *cron);
    EXPECT_EQ((*cron)->command, "agent:A:morning-news");
    EXPECT_EQ(binding_definition_text(*store_, "A", "morning-news"), morning().dump());

    // Made a manual binding, it no longer fires on its old schedule.
    json manual = morning();
    manual["trigger"] = {{"type", "manual"}};
    ASSERT_TRUE(apply_binding_definition(*store_, "A", "morning-news", manual));
    auto gone = db::get_cron_job_by_name(*store_, "agent-A-morning-news");
    // Two levels are checked: gone itself says that the query worked, and the empty optional
    // inside says that there is no such row. A failed query must not pass for a removed schedule.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(BindingDefinitionsTest, RefusalsChangeNothing) {
    // A good save comes first, so that the refused ones have a stored binding and a file they
    // could damage.
    ASSERT_TRUE(save_binding(*store_, "A", "Morning News", morning()));
    const std::string before = frontmatter();
    const std::string file = agent_json();
    // The three cases fail differently: an activity without an id, two activities sharing the id
    // "a", and a trigger type in the wrong case. The duplicate is caught by the manifest check,
    // hence its different message.
    json no_activity_id = morning();
    no_activity_id["activities"] = json::array({{{"intent", "x"}}});
    json duplicate_ids = morning();
    duplicate_ids["activities"] = json::array({{{"id", "a"}, {"intent", "x"}}, {{"id", "a"}, {"intent", "y"}}});
    const std::vector<std::pair<json, std::string>> cases = {
        {no_activity_id, "invalid workflow: binding 'morning-news' is not a valid workflow binding"},
        {duplicate_ids, "parse agent config: manifest error: workflow 'morning-news' has duplicate activity id: a"},
        {json{{"trigger", {{"type", "Manual"}}}}, "invalid workflow: binding 'morning-news' is not a valid"},
    };
    for (const auto& [definition, lead] : cases) {
        auto r = apply_binding_definition(*store_, "A", "morning-news", definition);
        ASSERT_FALSE(r) << definition.dump();
        // Only the start of the message is compared, so the detail after it may vary.
        EXPECT_TRUE(r.error().message().starts_with(lead)) << r.error().message();
        EXPECT_EQ(r.error().kind, WorkflowError::Kind::InvalidInput) << r.error().message();
    }
    // Compared once after all the refusals, as damage from any of them would still show here.
    EXPECT_EQ(frontmatter(), before);
    EXPECT_EQ(agent_json(), file);
    // Once spaces and hyphens are dropped from the ends, " - " has nothing left to serve as a
    // name, so it counts as empty.
    EXPECT_EQ(save_binding(*store_, "A", " - ", morning()).error().message(),
              "validation error: workflow name must not be empty");
    EXPECT_EQ(apply_binding_definition(*store_, "nobody", "x", morning()).error().message(),
              "agent 'nobody' not found");
}

TEST_F(BindingDefinitionsTest, ADefinitionThatDoesNotReadIsNeverOverwritten) {
    // The unreadable text goes in through the database call, which stores the frontmatter without
    // parsing it.
    ASSERT_TRUE(db::update_agent(*store_, "A", db::AgentUpdate{.name = "Desk", .frontmatter = "{not json"}));
    auto r = apply_binding_definition(*store_, "A", "b", morning());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "agent definition is not valid JSON");
    // The kind is Storage because the caller's definition is fine and the stored document is what
    // cannot be read.
    EXPECT_EQ(r.error().kind, WorkflowError::Kind::Storage);
    EXPECT_EQ(frontmatter(), "{not json");
    // SetUp creates the folder without the file, so its absence shows that the failure came before
    // any file was written.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "agent.json"));
}

// The caller branches on why a save failed, not on its text: an agent that
// is not there, a definition that does not read, a name already taken and
// a database that cannot be read each give their own kind.
TEST_F(BindingDefinitionsTest, EachFailureSaysItsKind) {
    ASSERT_TRUE(save_binding(*store_, "A", "taken", morning()));
    using Kind = WorkflowError::Kind;
    EXPECT_EQ(apply_binding_definition(*store_, "nobody", "x", morning()).error().kind, Kind::NotFound);
    // Adding refuses a name in use, whereas apply_binding_definition replaces the binding stored
    // under it.
    EXPECT_EQ(add_binding_definition(*store_, "A", "taken", morning()).error().kind, Kind::Conflict);
    EXPECT_EQ(add_binding_definition(*store_, "A", "taken", morning()).error().message(),
              "binding 'taken' already exists");
    EXPECT_EQ(apply_binding_definition(*store_, "A", "x", json{{"trigger", {{"type", "Manual"}}}}).error().kind,
              Kind::InvalidInput);
    // The check that saves nothing reports a missing agent with the same kind as a real save.
    EXPECT_EQ(check_binding_definition(*store_, "nobody", "x", morning()).error().kind, Kind::NotFound);

    // The same calls once the file's agents table is gone.
    {
        // The block gives up this connection before the calls below need theirs.
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn);
        // With the table renamed, the database still opens but each query on agents fails.
        ASSERT_TRUE((*conn)->exec_batch("ALTER TABLE agents RENAME TO agents_moved"));
    }
    // "nobody" must now give Storage and not NotFound: when the table cannot be read, nobody can
    // say whether the agent exists.
    for (const std::string id : {"A", "nobody"}) {
        auto r = apply_binding_definition(*store_, id, "x", morning());
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().kind, Kind::Storage) << r.error().message();
        EXPECT_TRUE(r.error().message().starts_with("get_agent: ")) << r.error().message();
    }
}

// A save reads the agent's whole definition, adds one binding and writes it all back. If two saves
// overlapped there, the later write would drop the other's binding, and fewer than 8 would remain.
TEST_F(BindingDefinitionsTest, SavesOfOneAgentAtOnceKeepEveryBinding) {
    constexpr int n = 8;
    std::vector<std::thread> savers;
    for (int i = 0; i < n; ++i) {
        // i is captured by value because the loop changes it while the threads run; the names "job
        // 0" to "job 7" are all different.
        savers.emplace_back([this, i] {
            EXPECT_TRUE(save_binding(*store_, "A", "job " + std::to_string(i), morning()));
        });
    }
    for (auto& t : savers) t.join();
    const json doc = json::parse(frontmatter());
    EXPECT_EQ(doc["workflows"].size(), static_cast<std::size_t>(n));
    // The file must end with the same content as the row. If two saves wrote the row in one order
    // and the file in the other, the file would be left with an older document.
    EXPECT_EQ(json::parse(agent_json()), doc);
}

}  // namespace
}  // namespace orvo::server::test
