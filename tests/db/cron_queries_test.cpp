// Scheduled tasks and their history on a migrated database: creation and
// its defaults, the upsert that keeps the bookkeeping, the switches, the
// deletes (by name, and by an exact name prefix), run stamps, the history
// rows and the client forms.
#include <gtest/gtest.h>

#include "db/cron_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Gives the optional fields real values, so a test that sets one of them to null, as the upsert
// test does, makes a visible change.
NewCronJob job(std::string_view name, bool enabled = true) {
    return NewCronJob{.name = name, .schedule = "0 9 * * *", .command = "echo hi", .task_type = "bash",
                      .message = "hello", .deliver = "chat", .instructions = "be brief", .enabled = enabled,
                      .agent_id = "a1", .channel_ctx_json = R"({"kind":"slack"})"};
}

class CronQueries : public QueryTest {
protected:
    // The table is emptied after the base set-up, so the exact counts and listings below see only
    // rows the test itself made.
    void SetUp() override {
        QueryTest::SetUp();
        sql("DELETE FROM cron_jobs");
    }
    // A missing row is recorded as a failure under its name and read as a default job, so the test
    // goes on instead of reading an empty optional.
    CronJob get(std::string_view name) {
        auto r = must(get_cron_job_by_name(store(), name));
        EXPECT_TRUE(r.has_value()) << name;
        return r.value_or(CronJob{});
    }
    // Keeps the order of the list, so comparing the names checks the sorting as well as the
    // contents.
    std::vector<std::string> names(const std::vector<CronJob>& jobs) {
        std::vector<std::string> out;
        for (const auto& j : jobs) out.push_back(j.name);
        return out;
    }
};

TEST_F(CronQueries, CreationReturnsTheStoredRowWithItsDefaults) {
    // Created switched off, the opposite of the helper's default, so the 0 read back below must
    // come from the argument.
    auto j = must(create_cron_job(store(), job("daily", false)));
    EXPECT_GT(j.id, 0);
    EXPECT_EQ(j.name, "daily");
    EXPECT_EQ(j.enabled, 0);
    EXPECT_EQ(j.run_count, 0);
    EXPECT_EQ(j.last_run, std::nullopt);
    EXPECT_EQ(j.last_error, std::nullopt);
    ASSERT_TRUE(j.created_at.has_value());
    EXPECT_EQ(j.created_at->size(), 19u);  // YYYY-MM-DD HH:MM:SS
    EXPECT_EQ(j.channel_ctx_json, R"({"kind":"slack"})");
    // The row handed back by the creation must equal a separate read in every compared field, not
    // just in those checked above.
    EXPECT_EQ(get("daily"), j);
    EXPECT_FALSE(must(get_cron_job_by_name(store(), "nope")).has_value());

    // The second job differs from the first in its flag, yet the name alone makes it clash.
    // SQLite's own message comes through unchanged.
    auto clash = create_cron_job(store(), job("daily"));
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: cron_jobs.name");
}

TEST_F(CronQueries, UpsertReplacesTheDefinitionAndKeepsTheBookkeeping) {
    auto first = must(create_cron_job(store(), job("agent-a1-nightly")));
    // A failed run first gives the row a count of 1, a run time and an error, which a careless
    // upsert would wipe.
    must(record_cron_run(store(), first.id, "it broke"));
    // Read again because `first` was returned before the run and still has no `last_run`.
    auto stamped = get("agent-a1-nightly");

    NewCronJob changed = job("agent-a1-nightly", false);
    changed.schedule = "*/5 * * * *";
    // Null in the new definition has to overwrite the stored text. An upsert that kept old values
    // for nulls would leave "hello" here.
    changed.message = std::nullopt;
    changed.agent_id = std::nullopt;
    must(upsert_cron_job(store(), changed));
    auto j = get("agent-a1-nightly");
    // History rows point at the job by id, so the id has to survive a change of definition.
    EXPECT_EQ(j.id, first.id);
    EXPECT_EQ(j.created_at, first.created_at);
    EXPECT_EQ(j.run_count, 1);
    EXPECT_EQ(j.last_run, stamped.last_run);
    EXPECT_EQ(j.last_error, "it broke");
    EXPECT_EQ(j.schedule, "*/5 * * * *");
    EXPECT_EQ(j.message, std::nullopt);  // cleared
    EXPECT_EQ(j.agent_id, std::nullopt);
    EXPECT_EQ(j.enabled, 0);

    // With no row of that name the upsert inserts, and the run count starts at 0. The total of 2
    // shows that the earlier upsert added no second row.
    must(upsert_cron_job(store(), job("fresh")));
    EXPECT_EQ(get("fresh").run_count, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs"), 2);
}

TEST_F(CronQueries, EnabledTasksComeByNameInByteOrder) {
    // Inserted out of order, so the listing has to sort. Capital letters have smaller byte values
    // than small ones, which puts "Alpha" before "alpha" and "beta".
    for (auto name : {"beta", "Alpha", "alpha", "off"}) must(create_cron_job(store(), job(name)));
    must(disable_cron_job(store(), "off"));
    // Written with raw SQL to get a null flag into the table. A null counts as switched off, so
    // the row is in neither listing.
    sql("INSERT INTO cron_jobs (name, schedule, enabled) VALUES ('null-flag', '* * * * *', NULL)");
    EXPECT_EQ(names(must(list_enabled_cron_jobs(store()))), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    // Three enabled tasks become four; the row with the null flag is still left out.
    must(enable_cron_job(store(), "off"));
    EXPECT_EQ(names(must(list_enabled_cron_jobs(store()))).size(), 4u);
    // Switching a name that has no row succeeds and does nothing, so callers get no sign that the
    // task was missing.
    must(enable_cron_job(store(), "nope"));
    must(disable_cron_job(store(), "nope"));
}

TEST_F(CronQueries, ListingIsNewestCreatedFirstAndAnUnreadableRowFailsIt) {
    // Creation times are set by hand, since rows made within one second would tie. The insertion
    // order old, new, mid is neither the expected order nor its reverse.
    for (auto [name, at] : {std::pair{"old", "2024-01-01 00:00:00"}, {"new", "2024-03-01 00:00:00"},
                            {"mid", "2024-02-01 00:00:00"}})
        sql("INSERT INTO cron_jobs (name, schedule, created_at) VALUES (?1, '* * * * *', ?2)", {name, at});
    EXPECT_EQ(names(must(list_cron_jobs(store(), 10, 0))), (std::vector<std::string>{"new", "mid", "old"}));
    // The numbers are limit and offset: skipping two of new, mid, old leaves old. An offset of 3,
    // the number of rows, gives an empty page and no error.
    EXPECT_EQ(names(must(list_cron_jobs(store(), 1, 2))), (std::vector<std::string>{"old"}));
    EXPECT_TRUE(must(list_cron_jobs(store(), 10, 3)).empty());

    // An integer in `last_run` (an older stored form) cannot be read.
    sql("UPDATE cron_jobs SET last_run = 1700000000 WHERE name = 'mid'");
    // One bad row fails the whole page; it is not skipped, and the two good rows are not returned
    // either.
    auto r = list_cron_jobs(store(), 10, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Integer at index: 9, name: last_run"))
        << r.error().message();
}

TEST_F(CronQueries, RunStampsCountAndReplaceTheError) {
    auto j = must(create_cron_job(store(), job("t")));
    must(record_cron_run(store(), j.id, "first failure"));
    // A run without an error still counts, giving 2, and clears the error of the run before it.
    must(record_cron_run(store(), j.id, std::nullopt));
    auto after = get("t");
    EXPECT_EQ(after.run_count, 2);
    EXPECT_EQ(after.last_error, std::nullopt);
    ASSERT_TRUE(after.last_run.has_value());
    EXPECT_EQ(after.last_run->size(), 19u);
    // Stamping an id that has no row succeeds without effect, so a job deleted during its run
    // causes no error here.
    must(record_cron_run(store(), 999999, "x"));

    // In SQL, NULL plus 1 is NULL, so a lost count stays null after another run and does not
    // restart at 1.
    sql("UPDATE cron_jobs SET run_count = NULL WHERE name = 't'");
    must(record_cron_run(store(), j.id, std::nullopt));
    EXPECT_EQ(get("t").run_count, std::nullopt);
}

TEST_F(CronQueries, DeleteByNameReportsTheCountAndTakesTheHistory) {
    auto j = must(create_cron_job(store(), job("t")));
    // An open history row makes the delete deal with a row that refers to the job; it must neither
    // block the delete nor stay behind.
    must(create_cron_history(store(), j.id));
    EXPECT_EQ(must(delete_cron_job_by_name(store(), "nope")), 0u);
    EXPECT_EQ(must(delete_cron_job_by_name(store(), "t")), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_history"), 0);
}

TEST_F(CronQueries, DeleteByPrefixMatchesThePrefixExactly) {
    // Each name tests one way to match wrongly. As a LIKE pattern, `_` would also match the X in
    // "agent-aX1-nightly", and ignoring case would take the "AGENT" name. "agent-a_10-x" differs
    // only where the prefix has its last dash.
    for (auto name : {"agent-a_1-nightly", "agent-a_1-", "agent-aX1-nightly", "AGENT-a_1-nightly", "agent-a_10-x",
                      "other"})
        must(create_cron_job(store(), job(name)));
    // The two are "agent-a_1-nightly" and "agent-a_1-" itself: a name equal to the prefix counts
    // as a match.
    EXPECT_EQ(must(delete_cron_jobs_like(store(), "agent-a_1-")), 2u);
    std::vector<std::string> left;
    for (const auto& j : must(list_enabled_cron_jobs(store()))) left.push_back(j.name);
    EXPECT_EQ(left, (std::vector<std::string>{"AGENT-a_1-nightly", "agent-aX1-nightly", "agent-a_10-x", "other"}));
    EXPECT_EQ(must(delete_cron_jobs_like(store(), "agent-zz-")), 0u);
    EXPECT_EQ(must(delete_cron_jobs_like(store(), "100%")), 0u);

    // Every name starts with the empty text, so an empty prefix would clear the table. It is
    // refused as a validation error, and all four remaining rows stay.
    auto empty = delete_cron_jobs_like(store(), "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), CoreError::Kind::Validation);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs"), 4);
}

// An agent's tasks of one type go by the agent id column: another agent
// whose id extends this one's, and the agent's tasks of other types, stay.
TEST_F(CronQueries, AgentTasksOfOneTypeAreDeletedByAgentId) {
    // The names are chosen to mislead: the task of agent "ag-2" also starts with "agent-ag-", so a
    // delete by that name prefix would take three rows instead of two.
    auto with = [&](std::string_view name, std::string_view agent, std::string_view type) {
        NewCronJob j{.name = name, .schedule = "* * * * *", .command = "c", .task_type = type, .agent_id = agent};
        must(create_cron_job(store(), j));
    };
    with("agent-ag-a", "ag", "agent_workflow");
    with("agent-ag-b", "ag", "agent_workflow");
    with("agent-ag-2-x", "ag-2", "agent_workflow");
    with("ag-reminder", "ag", "reminder");
    EXPECT_EQ(must(delete_agent_cron_jobs(store(), "ag", "agent_workflow")), 2u);
    EXPECT_EQ(names(must(list_enabled_cron_jobs(store()))), (std::vector<std::string>{"ag-reminder", "agent-ag-2-x"}));
    EXPECT_EQ(must(delete_agent_cron_jobs(store(), "nobody", "agent_workflow")), 0u);
}

TEST_F(CronQueries, HistoryRowsOpenCloseAndListLatestFirst) {
    auto j = must(create_cron_job(store(), job("t")));
    // An open row has only its start time. Null in `success` means not finished yet, which differs
    // from the 0 stored for a failure.
    auto open = must(create_cron_history(store(), j.id));
    EXPECT_GT(open.id, 0);
    EXPECT_EQ(open.job_id, j.id);
    EXPECT_TRUE(open.started_at.has_value());
    EXPECT_EQ(open.finished_at, std::nullopt);
    EXPECT_EQ(open.success, std::nullopt);
    EXPECT_EQ(open.output, std::nullopt);
    EXPECT_EQ(open.error, std::nullopt);

    must(finish_cron_history(store(), open.id, false, std::nullopt, "exit 1"));
    // The row inserted later gets the earlier start, so the listing below must sort by start time
    // and not by id.
    sql("INSERT INTO cron_history (job_id, started_at) VALUES (?1, '2000-01-01 00:00:00')", {j.id});
    auto rows = must(list_cron_history(store(), j.id, 10, 0));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, open.id);
    EXPECT_EQ(rows[0].success, 0);
    EXPECT_EQ(rows[0].error, "exit 1");
    EXPECT_EQ(rows[0].output, std::nullopt);
    EXPECT_TRUE(rows[0].finished_at.has_value());
    EXPECT_EQ(must(list_cron_history(store(), j.id, 10, 2)).size(), 0u);
    // Closing an unknown history id succeeds silently, whereas opening one for an unknown job is
    // refused by the foreign key below.
    must(finish_cron_history(store(), 999999, true, "x", std::nullopt));

    auto orphan = create_cron_history(store(), 999999);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
}

TEST_F(CronQueries, TheClientFormsTurnTheFlagsIntoBooleans) {
    // The flag is 2 to show that a value other than 1 also becomes true.
    CronJob j{.id = 3, .name = "t", .schedule = "* * * * *", .command = "", .task_type = "bash", .enabled = 2,
              .run_count = std::nullopt, .channel_ctx_json = R"({"kind":"slack"})"};
    // The full text fixes the key order and shows that null fields are written out. The channel
    // context stays a string with escaped quotes and is not turned into a nested object.
    EXPECT_EQ(to_json_text(j),
              R"({"id":3,"name":"t","schedule":"* * * * *","command":"","taskType":"bash","message":null,)"
              R"("deliver":null,"enabled":true,"lastRun":null,"runCount":null,"lastError":null,"createdAt":null,)"
              R"("instructions":null,"agentId":null,"channelCtxJson":"{\"kind\":\"slack\"}"})");
    // A null flag becomes false, in line with the enabled listing, which leaves such rows out.
    j.enabled = std::nullopt;
    EXPECT_NE(to_json_text(j).find(R"("enabled":false)"), std::string::npos);

    // An unfinished run also shows `success` as false, so a client can tell it from a failed one
    // only by the null `finishedAt`.
    CronHistoryRow open{.id = 1, .job_id = 3, .started_at = "2024-01-01 00:00:00"};
    EXPECT_EQ(to_json_text(open),
              R"({"id":1,"jobId":3,"startedAt":"2024-01-01 00:00:00","finishedAt":null,"success":false,)"
              R"("output":null,"error":null})");
    open.success = 1;
    EXPECT_NE(to_json_text(open).find(R"("success":true)"), std::string::npos);
}

}  // namespace
}  // namespace orvo::db::test
