// Installed workflows on a migrated database: creation defaults and
// conflicts, content replacement, the enabled flag, deletion with its tool
// bindings, the package path, the running-run check and the client forms.
#include <gtest/gtest.h>

#include <map>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Each query call returns a result holding either a value or a CoreError. must() hands over the
// value, so a test that expects a refusal keeps the raw result and looks at error() instead.
class WorkflowQueries : public QueryTest {
protected:
    // The code defaults to null so that a test can create several workflows without meeting the
    // unique constraint on codes. All rows share the same content, and only id and code differ.
    WorkflowRow create(std::string_view id, std::optional<std::string_view> code = std::nullopt) {
        return must(create_workflow(store(), id, code, "Nightly", "1.0", R"({"activities":[]})", "# Nightly",
                                    std::nullopt));
    }
    // A missing row is recorded as a failure naming the id, and the test then goes on with a
    // default row. The comparisons that follow therefore fail plainly instead of reading an empty
    // optional.
    WorkflowRow get(std::string_view id) {
        auto r = must(get_workflow(store(), id));
        EXPECT_TRUE(r.has_value()) << id;
        return r.value_or(WorkflowRow{});
    }
};

TEST_F(WorkflowQueries, ANewWorkflowIsEnabledWithoutPackagePath) {
    auto w = create("wf-1", "WKFL-AAAA-BBBB");
    // Fields left out here, such as the manifest and the package path, are expected to be null.
    // The install time comes from the returned row because the clock is not fixed, and using it
    // for updated_at as well demands that both stamps are equal at creation.
    WorkflowRow expected{.id = "wf-1",
                         .code = "WKFL-AAAA-BBBB",
                         .name = "Nightly",
                         .version = "1.0",
                         .definition = R"({"activities":[]})",
                         .skill_md = "# Nightly",
                         .is_enabled = 1,
                         .installed_at = w.installed_at,
                         .updated_at = w.installed_at};
    EXPECT_EQ(w, expected);
    // Reading the row back shows that create_workflow returned what was really stored. An unknown
    // id, next, is a success with an empty optional and not an error.
    EXPECT_EQ(get("wf-1"), w);
    EXPECT_FALSE(must(get_workflow(store(), "nope")).has_value());

    // Two rows may both lack a code; a taken id or a taken code is refused.
    create("wf-2");
    // SQLite treats nulls in a UNIQUE column as distinct, so wf-3 does not clash with wf-2.
    create("wf-3");
    // Each refusal isolates one constraint: this call has no code, so only the id can clash, and
    // the later one uses the fresh id wf-9, so only the code can.
    auto same_id = create_workflow(store(), "wf-1", std::nullopt, "n", "1", "{}", std::nullopt, std::nullopt);
    ASSERT_FALSE(same_id);
    EXPECT_EQ(same_id.error().message(), "UNIQUE constraint failed: workflows.id");
    auto same_code = create_workflow(store(), "wf-9", "WKFL-AAAA-BBBB", "n", "1", "{}", std::nullopt, std::nullopt);
    ASSERT_FALSE(same_code);
    EXPECT_EQ(same_code.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(same_code.error().message(), "UNIQUE constraint failed: workflows.code");
}

TEST_F(WorkflowQueries, ListingIsLatestInstallFirst) {
    // Rows are inserted directly to fix the install times, in an order that is neither ascending
    // nor descending, so insertion order cannot pass for the expected one. Parameter ?2 fills both
    // stamps.
    for (auto [id, at] : {std::pair{"old", 100}, {"new", 300}, {"mid", 200}})
        sql("INSERT INTO workflows (id, name, definition, installed_at, updated_at) VALUES (?1, 'n', '{}', ?2, ?2)",
            {id, at});
    auto ids = [&](std::int64_t limit, std::int64_t offset) {
        std::vector<std::string> out;
        for (const auto& w : must(list_workflows(store(), limit, offset))) out.push_back(w.id);
        return out;
    };
    EXPECT_EQ(ids(10, 0), (std::vector<std::string>{"new", "mid", "old"}));
    // Limit 1 with offset 1 skips "new" and returns "mid". An offset equal to the row count, as in
    // the next check, gives an empty list.
    EXPECT_EQ(ids(1, 1), (std::vector<std::string>{"mid"}));
    EXPECT_TRUE(ids(10, 3).empty());
}

TEST_F(WorkflowQueries, UpdateReplacesTheContentAndKeepsTheRest) {
    create("wf-1", "CODE-1");
    // The flag is set to 0 because a new workflow has 1: an update that reset it to the default
    // would otherwise go unnoticed.
    sql("UPDATE workflows SET installed_at = 100, updated_at = 100, is_enabled = 0 WHERE id = 'wf-1'");
    must(set_workflow_qapp_path(store(), "wf-1", "/data/workflows/wf-1"));
    EXPECT_EQ(get("wf-1").qapp_path, "/data/workflows/wf-1");
    // Puts the stamp back after the path call, so that the rise checked below can come only from
    // update_workflow.
    sql("UPDATE workflows SET updated_at = 100 WHERE id = 'wf-1'");

    // A null argument here is written as null, so skill_md loses its "# Nightly". This differs
    // from update_workflow_run, where null means that the field is left alone.
    must(update_workflow(store(), "wf-1", "Renamed", "2.0", R"({"v":2})", std::nullopt, R"({"m":1})"));
    auto w = get("wf-1");
    EXPECT_EQ(w.name, "Renamed");
    EXPECT_EQ(w.version, "2.0");
    EXPECT_EQ(w.definition, R"({"v":2})");
    EXPECT_EQ(w.skill_md, std::nullopt);  // cleared
    EXPECT_EQ(w.manifest, R"({"m":1})");
    EXPECT_EQ(w.code, "CODE-1");
    EXPECT_EQ(w.is_enabled, 0);
    EXPECT_EQ(w.installed_at, 100);
    EXPECT_EQ(w.qapp_path, "/data/workflows/wf-1");
    EXPECT_GT(w.updated_at, 100);

    // An unknown id matches no row, and all four calls still report success. Callers that need to
    // know whether the workflow exists must look it up first.
    must(update_workflow(store(), "nope", "n", "1", "{}", std::nullopt, std::nullopt));
    must(set_workflow_qapp_path(store(), "nope", "/x"));
    must(toggle_workflow(store(), "nope"));
    must(delete_workflow(store(), "nope"));
}

TEST_F(WorkflowQueries, ToggleFlipsTheFlagAndRestampsEachTime) {
    create("wf-1");
    sql("UPDATE workflows SET updated_at = 100 WHERE id = 'wf-1'");
    must(toggle_workflow(store(), "wf-1"));
    EXPECT_EQ(get("wf-1").is_enabled, 0);
    EXPECT_GT(get("wf-1").updated_at, 100);
    // Two toggles in quick succession could get the same stamp, so it goes back to 100 before the
    // second one. Without this the second restamp could not be told from the first.
    sql("UPDATE workflows SET updated_at = 100 WHERE id = 'wf-1'");
    must(toggle_workflow(store(), "wf-1"));
    EXPECT_EQ(get("wf-1").is_enabled, 1);
    EXPECT_GT(get("wf-1").updated_at, 100);
}

TEST_F(WorkflowQueries, DeletingAWorkflowTakesItsToolBindingsButNotItsRuns) {
    create("wf-1");
    create("wf-2");
    // Both workflows bind the interface "mailer", so a deletion that went by interface name rather
    // than by workflow would show up in the count for wf-2.
    sql("INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) VALUES "
        "('wf-1', 'mailer', 'gmail'), ('wf-1', 'store', 'sheets'), ('wf-2', 'mailer', 'outlook')");
    auto run = create_workflow_run(store(), "r1", "wf-1", "manual", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(run);

    auto bindings = must(list_workflow_tool_bindings(store(), "wf-1"));
    ASSERT_EQ(bindings.size(), 2u);
    // The database assigns the id, so only the six characters before its value are compared. The
    // hand-built binding below, with id 7, pins the whole form, where tool_code appears as "tool".
    EXPECT_EQ(to_json_text(bindings[0]).substr(0, 6), R"({"id":)");
    WorkflowToolBinding b{.id = 7, .workflow_id = "wf-1", .interface_name = "mailer", .tool_code = "gmail"};
    EXPECT_EQ(to_json_text(b), R"({"id":7,"workflowId":"wf-1","interfaceName":"mailer","tool":"gmail"})");

    must(delete_workflow(store(), "wf-1"));
    EXPECT_TRUE(must(list_workflow_tool_bindings(store(), "wf-1")).empty());
    EXPECT_EQ(must(list_workflow_tool_bindings(store(), "wf-2")).size(), 1u);
    // The run history stays after the workflow is gone, so code that reads runs must cope with a
    // workflow_id that has no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs WHERE workflow_id = 'wf-1'"), 1);

    must(delete_workflow_tool_bindings(store(), "wf-2"));
    // The second call finds nothing to delete and must still succeed.
    must(delete_workflow_tool_bindings(store(), "wf-2"));
    EXPECT_TRUE(must(list_workflow_tool_bindings(store(), "wf-2")).empty());
}

TEST_F(WorkflowQueries, ReplacingToolBindingsSwapsTheWholeSetAndTheLaterNameWins) {
    create("wf-1");
    create("wf-2");
    sql("INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) VALUES "
        "('wf-1', 'old', 'x'), ('wf-2', 'mailer', 'outlook')");
    // "mailer" comes twice, first with gmail and then with smtp. Three entries therefore become
    // two rows, and smtp is kept. The earlier binding "old" is not in the new set and has to
    // disappear.
    must(replace_workflow_tool_bindings(store(), "wf-1", {{"mailer", "gmail"}, {"store", "sheets"}, {"mailer", "smtp"}}));
    auto bindings = must(list_workflow_tool_bindings(store(), "wf-1"));
    // The size is checked before the rows go into a map, because the map would hide two rows with
    // the same interface name. The map also keeps the test independent of list order.
    ASSERT_EQ(bindings.size(), 2u);
    std::map<std::string, std::string> set;
    for (const auto& b : bindings) set[b.interface_name] = b.tool_code;
    EXPECT_EQ(set, (std::map<std::string, std::string>{{"mailer", "smtp"}, {"store", "sheets"}}));
    EXPECT_EQ(must(list_workflow_tool_bindings(store(), "wf-2")).size(), 1u);

    // A workflow without a row is refused.
    auto refused = replace_workflow_tool_bindings(store(), "nope", {{"a", "b"}});
    EXPECT_FALSE(refused);
    // An empty set is valid input and leaves the workflow without bindings.
    must(replace_workflow_tool_bindings(store(), "wf-1", {}));
    EXPECT_TRUE(must(list_workflow_tool_bindings(store(), "wf-1")).empty());
}

TEST_F(WorkflowQueries, RunningRunCheckMatchesThePrefixAndAColonOnly) {
    // Inserts directly because create_workflow_run starts a run as "running", while these cases
    // also need finished ones.
    auto add = [&](std::string_view id, std::string_view workflow, std::optional<std::string_view> detail,
                   std::string_view status) {
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, status) "
            "VALUES (?1, ?2, 'heartbeat', ?3, ?4)",
            {id, workflow, detail, status});
    };
    // The first three members describe the single run in the table. The last is the answer
    // has_running_run must give for "agent:a1" and "watch".
    struct Case {
        std::optional<std::string_view> detail;
        std::string_view workflow;
        std::string_view status;
        bool expected;
    };
    const Case cases[] = {
        {"watch:2024-01-01", "agent:a1", "running", true},
        {"WATCH:x", "agent:a1", "running", true},  // ASCII case is ignored
        {"watch:", "agent:a1", "running", true},
        {"watch", "agent:a1", "running", false},    // the prefix alone
        {"watchers:x", "agent:a1", "running", false},
        {"watch:x", "agent:a1", "completed", false},
        {"watch:x", "agent:a2", "running", false},
        {std::nullopt, "agent:a1", "running", false},
        {"wa_ch:x", "agent:a1", "running", false},  // no wildcard in the other direction either
    };
    int n = 0;
    for (const auto& c : cases) {
        // Empties the table so that a running row from an earlier case cannot make a later one
        // true.
        sql("DELETE FROM workflow_runs");
        add("r" + std::to_string(n++), c.workflow, c.detail, c.status);
        EXPECT_EQ(must(has_running_run(store(), "agent:a1", "watch")), c.expected)
            << (c.detail ? *c.detail : "<null>") << " " << c.workflow << " " << c.status;
        // A binding's own check counts the bare name too.
        const bool bare = c.detail && *c.detail == "watch";
        // The variable bare looks at the detail alone. That is enough while the one bare case is a
        // running run of agent:a1; a finished bare case would need its own expected value.
        EXPECT_EQ(must(has_running_binding_run(store(), "agent:a1", "watch")), c.expected || bare)
            << (c.detail ? *c.detail : "<null>") << " " << c.workflow << " " << c.status;
    }

    // '%' and '_' in a binding name are plain characters.
    sql("DELETE FROM workflow_runs");
    add("w", "agent:a1", "daily_x:1", "running");
    // Used as LIKE patterns, "daily%" and "daily__" would both match the stored "daily_x". They
    // must not, while the literal "daily_x" must.
    EXPECT_FALSE(must(has_running_run(store(), "agent:a1", "daily%")));
    EXPECT_FALSE(must(has_running_run(store(), "agent:a1", "daily__")));
    EXPECT_TRUE(must(has_running_run(store(), "agent:a1", "daily_x")));
    sql("DELETE FROM workflow_runs");
    add("b", "agent:a1", "daily_x", "running");
    EXPECT_FALSE(must(has_running_binding_run(store(), "agent:a1", "daily%")));
    EXPECT_FALSE(must(has_running_binding_run(store(), "agent:a1", "daily__")));
    // The bare name is compared without regard to ASCII case, like the prefix.
    EXPECT_TRUE(must(has_running_binding_run(store(), "agent:a1", "DAILY_X")));
}

TEST_F(WorkflowQueries, AFailingRunningRunCheckIsLabelledAndLoggedOnce) {
    orvo::test::TempDir logs;
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false, .color = false});
    sql("DROP TABLE workflow_runs");
    auto r = has_running_run(store(), "agent:a1", "watch");
    // The log is flushed before the file is read, so the entry is there. Logging is then set up
    // anew before the first ASSERT, which may leave the test early, so the settings that point
    // into the temporary directory do not stay in force.
    core::flush_logs();
    core::init_logging({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    // The message is the function name followed by SQLite's own text.
    EXPECT_EQ(r.error().message(), "has_running_run: no such table: workflow_runs");

    std::ifstream in(logs.path() / "orvo.log");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::size_t events = 0;
    // Counts the occurrences by searching again one character after each hit. Exactly one is
    // expected, so a failure must not be logged a second time on its way up to the caller.
    for (std::size_t at = text.find("database error"); at != std::string::npos;
         at = text.find("database error", at + 1))
        ++events;
    EXPECT_EQ(events, 1u) << text;
    EXPECT_NE(text.find("has_running_run"), std::string::npos) << text;
}

TEST_F(WorkflowQueries, TheClientFormKeepsTheFlagAsANumberAndTheDefinitionAsText) {
    WorkflowRow w{.id = "wf", .name = "N", .version = "1.0", .definition = R"({"a":1})", .is_enabled = 1,
                  .installed_at = 5, .updated_at = 6};
    // Comparing the whole text pins the member order too. Unset fields appear as null instead of
    // being left out, and the quotes inside the definition are escaped because it stays one
    // string.
    EXPECT_EQ(to_json_text(w),
              R"({"id":"wf","code":null,"name":"N","version":"1.0","definition":"{\"a\":1}","skillMd":null,)"
              R"("manifest":null,"isEnabled":1,"installedAt":5,"updatedAt":6,"qappPath":null})");
}

}  // namespace
}  // namespace orvo::db::test
