// Event de-duplication (the 600-second window), the pending-task queue with
// its retry rule and tracking lists, and staged pending writes, on a
// migrated database.
#include <gtest/gtest.h>

#include "db/event_dedup_queries.h"
#include "db/task_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;

// Every test here reads and writes through these two helpers. Both report a failure without ending
// the test and hand back an empty PendingTask, so the comparisons that follow fail too instead of
// dereferencing nothing.
class TaskQueries : public QueryTest {
protected:
    // Queries the store on each call, so an assertion sees the stored row and not a copy held from
    // before an update. A failed query and an unknown id are both recorded as test failures under
    // the id.
    PendingTask task(std::string_view id) {
        auto t = get_task(store(), id);
        EXPECT_TRUE(t && t->has_value()) << id;
        return t && t->has_value() ? **t : PendingTask{};
    }
    // Sets only the id, type, session, user and prompt; the rest of the row comes from the
    // defaults that ASubagentTaskStartsPendingWithDefaults checks. An id already in use fails the
    // test.
    PendingTask subagent(std::string_view id) {
        auto t = create_subagent_task(store(), {.id = id, .task_type = "subagent", .session_key = "agent:x:main",
                                                .user_id = "u1", .prompt = "do it"});
        EXPECT_TRUE(t) << t.error().to_string();
        return t ? *t : PendingTask{};
    }
};

// ---------------------------------------------------------------- event de-duplication

TEST_F(TaskQueries, TheWindowIsStrictOnBothSides) {
    // The two limits leave a gap of one second: a fingerprint counts as seen while its age is
    // below 600, and is purged only once its age is above 600. At exactly 600 it is neither seen
    // nor purged.
    struct Case {
        const char* fp;
        std::int64_t age;
        bool seen;
        bool purged;
    };
    const Case cases[] = {{"fresh", 0, true, false},
                          {"599", 599, true, false},
                          {"600", 600, false, false},
                          {"601", 601, false, true}};
    // The rows go in by SQL because record_event takes no time, and these need ages in the past.
    for (const Case& c : cases)
        sql("INSERT INTO event_dedup (fingerprint, source, created_at) VALUES (?1, 'watch', unixepoch() - ?2)",
            {c.fp, c.age});
    // Checked before the purge, while all four rows exist, so the false for 600 and 601 comes from
    // their age and not from a missing row.
    for (const Case& c : cases) EXPECT_EQ(*event_seen_recently(store(), c.fp), c.seen) << c.fp;
    EXPECT_EQ(*purge_event_dedup(store()), 1u);
    for (const Case& c : cases)
        EXPECT_EQ(count("SELECT COUNT(*) FROM event_dedup WHERE fingerprint = ?1", {c.fp}), c.purged ? 0 : 1) << c.fp;
    // A second purge finds nothing, as the 600 row has to outlive the first one.
    EXPECT_EQ(*purge_event_dedup(store()), 0u);
}

TEST_F(TaskQueries, RecordingReplacesAndRestartsTheWindow) {
    EXPECT_FALSE(*event_seen_recently(store(), "fp"));
    // A row of 5000 seconds is stale but still present, so record_event below meets an existing
    // fingerprint and has to replace it rather than fail or add a second row.
    sql("INSERT INTO event_dedup (fingerprint, source, created_at) VALUES ('fp', 'old', unixepoch() - 5000)");
    EXPECT_FALSE(*event_seen_recently(store(), "fp"));
    ASSERT_TRUE(record_event(store(), "fp", "folder:/tmp"));
    EXPECT_TRUE(*event_seen_recently(store(), "fp"));
    EXPECT_FALSE(*event_seen_recently(store(), "other"));
    EXPECT_EQ(text("SELECT source FROM event_dedup"), "folder:/tmp");
    EXPECT_EQ(count("SELECT COUNT(*) FROM event_dedup"), 1);
    // Zero shows that the time was renewed along with the source: with its old age of 5000 the row
    // would be purged here.
    EXPECT_EQ(*purge_event_dedup(store()), 0u);
}

// ---------------------------------------------------------------- run tasks

TEST_F(TaskQueries, ASubagentTaskStartsPendingWithDefaults) {
    PendingTask t = subagent("t1");
    EXPECT_EQ(t.status, "pending");
    EXPECT_EQ(t.lane, "subagent");
    EXPECT_EQ(t.priority, 0);
    EXPECT_EQ(t.attempts, 0);
    EXPECT_EQ(t.max_attempts, 3);
    EXPECT_EQ(t.user_id, "u1");
    EXPECT_EQ(t.system_prompt, std::nullopt);
    EXPECT_GT(t.created_at, 0);
    // Compares whole tasks: what the create call returned must equal what a later read finds,
    // field by field.
    EXPECT_EQ(task("t1"), t);
    auto j = pending_task_json(t);
    // The test matches the start of the text, so the order of the keys is part of what it fixes,
    // not only their values.
    EXPECT_TRUE(j.starts_with(R"({"id":"t1","taskType":"subagent","status":"pending","sessionKey":"agent:x:main")"))
        << j;
    // An unset field is written as null instead of being left out, and metadata closes the object.
    EXPECT_NE(j.find(R"("metadata":null})"), std::string::npos) << j;
    EXPECT_FALSE(get_task(store(), "missing")->has_value());
    // A repeated id is an error and never an overwrite, even when the type and session differ.
    auto dup = create_subagent_task(store(), {.id = "t1", .task_type = "dag", .session_key = "s", .prompt = "p"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "database error: UNIQUE constraint failed: pending_tasks.id");
}

TEST_F(TaskQueries, FailuresRetryUntilTheAttemptsAreSpent) {
    subagent("t1");
    struct Step {
        int runs_before;  // mark_task_running calls before the failure
        const char* status;
        bool completed_set;
    };
    // With the default limit of 3, two runs and a failure leave attempts at 2, so the task returns
    // to pending with no completion time. One more run makes 3, and the next failure is final and
    // stamps completed_at.
    for (const Step& s : {Step{2, "pending", false}, Step{1, "failed", true}}) {
        for (int i = 0; i < s.runs_before; ++i) ASSERT_TRUE(mark_task_running(store(), "t1"));
        ASSERT_TRUE(fail_task(store(), "t1", "boom"));
        PendingTask t = task("t1");
        EXPECT_EQ(t.status, s.status);
        EXPECT_EQ(t.completed_at.has_value(), s.completed_set);
        EXPECT_EQ(t.last_error, "boom");
        // The start time survives the return to pending.
        EXPECT_TRUE(t.started_at.has_value());
    }
    // Three runs and two failures give 3: marking a task running is what counts an attempt, and
    // failing it adds none.
    EXPECT_EQ(task("t1").attempts, 3);

    subagent("t2");
    // A NULL limit means no limit: with 9 attempts spent, the failure still sends the task back to
    // pending.
    sql("UPDATE pending_tasks SET max_attempts = NULL, attempts = 9 WHERE id = 't2'");
    ASSERT_TRUE(fail_task(store(), "t2", "e"));
    EXPECT_EQ(task("t2").status, "pending");
    EXPECT_EQ(task("t2").completed_at, std::nullopt);
}

// These functions write the new status whatever the old one was, so a cancelled task can still
// become completed. The live variants in LiveTransitionsLeaveACancelledTaskAlone are the ones that
// hold back.
TEST_F(TaskQueries, TransitionsIgnoreTheCurrentState) {
    subagent("t1");
    ASSERT_TRUE(cancel_task(store(), "t1"));
    EXPECT_EQ(task("t1").status, "cancelled");
    ASSERT_TRUE(complete_task(store(), "t1", "result"));
    EXPECT_EQ(task("t1").status, "completed");
    EXPECT_EQ(task("t1").output, "result");
    // Completing again without an output clears the earlier "result" instead of keeping it.
    ASSERT_TRUE(complete_task(store(), "t1", std::nullopt));
    EXPECT_EQ(task("t1").output, std::nullopt);
    // An unknown id matches no row, which counts as success; the count below shows that no row was
    // created either. A caller can't learn from the result whether the task existed.
    for (auto r : {cancel_task(store(), "nope"), mark_task_running(store(), "nope"), fail_task(store(), "nope", "e"),
                   complete_task(store(), "nope", "x"), mark_task_in_progress(store(), "nope")})
        EXPECT_TRUE(r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_tasks"), 1);
}

TEST_F(TaskQueries, StatusListsRankByPriorityThenAge) {
    struct Row {
        const char* id;
        std::int64_t priority;
        std::int64_t created_at;
        const char* status;
    };
    // The running row has the highest priority and the oldest time, so it would lead the list if
    // the status filter were lost. Among the pending ones priority 5 goes before 0, and within
    // priority 5 the time 200 goes before 300, which puts old-low last although it is the oldest.
    for (const Row& r : {Row{"old-low", 0, 100, "pending"}, Row{"new-high", 5, 300, "pending"},
                         Row{"old-high", 5, 200, "pending"}, Row{"running", 9, 50, "running"}}) {
        subagent(r.id);
        sql("UPDATE pending_tasks SET priority = ?2, created_at = ?3, status = ?4 WHERE id = ?1",
            {r.id, r.priority, r.created_at, r.status});
    }
    auto list = list_tasks_by_status(store(), "pending");
    ASSERT_TRUE(list);
    Strings ids;
    for (auto& t : *list) ids.push_back(t.id);
    EXPECT_EQ(ids, (Strings{"old-high", "new-high", "old-low"}));
}

TEST_F(TaskQueries, DeletingAParentClearsTheReference) {
    subagent("parent");
    subagent("child");
    sql("UPDATE pending_tasks SET parent_task_id = 'parent' WHERE id = 'child'");
    // The delete is plain SQL, so the database itself clears the child's reference; no query
    // function takes part. The child row stays.
    sql("DELETE FROM pending_tasks WHERE id = 'parent'");
    EXPECT_EQ(task("child").parent_task_id, std::nullopt);
}

// ---------------------------------------------------------------- tracking lists

TEST_F(TaskQueries, ABatchNumbersItsItemsFromOneWhateverTheListHolds) {
    // An empty batch is a success with no rows, not an error.
    EXPECT_TRUE(create_tracking_tasks(store(), "L", {})->empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_tasks"), 0);
    // The second round adds to a list that already holds 1 to 3 and gets 1 to 3 again, so seq is
    // not unique within a list once it has had two batches. The id is what tells the rows apart.
    for (int round = 0; round < 2; ++round) {
        auto rows = create_tracking_tasks(store(), "L", {"one", "two", "three"});
        ASSERT_TRUE(rows) << rows.error().to_string();
        ASSERT_EQ(rows->size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const PendingTask& t = (*rows)[i];
            EXPECT_EQ(t.seq, static_cast<std::int64_t>(i + 1));
            // The item's text is stored as both prompt and description.
            EXPECT_EQ(t.prompt, t.description.value_or(""));
            EXPECT_EQ(t.session_key, "L");
            EXPECT_EQ(t.list_id, "L");
            EXPECT_EQ(t.task_type, "tracking");
            EXPECT_EQ(t.lane, "main");
            EXPECT_EQ(t.attempts, 0);
            EXPECT_EQ(t.id.size(), 36u);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM pending_tasks"), 6);
}

TEST_F(TaskQueries, AppendsTakeTheNextNumberOfTheWholeList) {
    auto first = add_tracking_task(store(), "L", "a", std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, 1);
    EXPECT_EQ(first->description, std::nullopt);
    subagent("run");
    // The next number is one above the highest in the list, counting rows of other types too: 7
    // here gives 8, where counting tracking rows alone would give 2.
    sql("UPDATE pending_tasks SET list_id = 'L', seq = 7 WHERE id = 'run'");  // another type, same list
    auto next = add_tracking_task(store(), "L", "b", "desc");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->seq, 8);
    auto list = list_tracking_tasks(store(), "L");
    ASSERT_TRUE(list);
    Strings prompts;
    for (auto& t : *list) prompts.push_back(t.prompt);
    // Numbering looks at the whole list, but listing returns the tracking rows only, so "run" is
    // absent.
    EXPECT_EQ(prompts, (Strings{"a", "b"}));
}

TEST_F(TaskQueries, ResultsStampCompletionOnlyForFinalStatuses) {
    auto rows = *create_tracking_tasks(store(), "L", {"x"});
    const std::string id = rows[0].id;
    ASSERT_TRUE(mark_task_in_progress(store(), id));
    EXPECT_EQ(task(id).status, "in_progress");
    EXPECT_TRUE(task(id).started_at.has_value());
    sql("UPDATE pending_tasks SET completed_at = 42 WHERE id = ?1", {id});
    struct Case {
        const char* status;
        bool stamped;
    };
    // The order mixes final and open statuses, so the update also has to move a skipped or failed
    // task on to another status without objecting.
    for (const Case& c : {Case{"in_progress", false}, Case{"skipped", true}, Case{"pending", false},
                          Case{"failed", true}, Case{"completed", true}}) {
        // 42 is a marker no real stamp would equal. It is put back before each case, or the stamp
        // left by "skipped" would still be there when "pending" is checked.
        sql("UPDATE pending_tasks SET completed_at = 42 WHERE id = ?1", {id});
        ASSERT_TRUE(update_task_result(store(), id, c.status, std::nullopt, "err", 10, 20));
        PendingTask t = task(id);
        EXPECT_EQ(t.status, c.status);
        // For in_progress and pending the old 42 must stay exactly as it was; clearing it would
        // fail here as well, since an empty optional differs from 42.
        EXPECT_EQ(t.completed_at != 42, c.stamped) << c.status;
        EXPECT_EQ(t.output, std::nullopt);
        EXPECT_EQ(t.last_error, "err");
        EXPECT_EQ(t.tokens_input, 10);
        EXPECT_EQ(t.tokens_output, 20);
    }
}

// ---------------------------------------------------------------- pending writes

TEST_F(TaskQueries, AWriteIsResolvedExactlyOnce) {
    ASSERT_TRUE(insert_pending_write(store(), {.id = "w1", .agent_id = "a1", .kind = "skill", .action = "create",
                                               .target = "skills/x", .gist = "adds x", .target_hash = ""}));
    auto w = get_pending_write(store(), "w1");
    ASSERT_TRUE(w && w->has_value());
    EXPECT_EQ((*w)->status, "pending");
    EXPECT_EQ((*w)->content, std::nullopt);
    EXPECT_EQ((*w)->resolved_at, std::nullopt);
    EXPECT_GT((*w)->created_at, 0);

    // The result tells whether this call did the resolving: true for the first, false for a write
    // already resolved or an id that doesn't exist. Neither false is an error.
    EXPECT_TRUE(*resolve_pending_write(store(), "w1", "approved"));
    EXPECT_FALSE(*resolve_pending_write(store(), "w1", "rejected"));
    EXPECT_FALSE(*resolve_pending_write(store(), "nope", "approved"));
    auto after = **get_pending_write(store(), "w1");
    // Still approved, so the later "rejected" changed nothing.
    EXPECT_EQ(after.status, "approved");
    EXPECT_TRUE(after.resolved_at.has_value());
    EXPECT_TRUE(pending_write_json(after).starts_with(R"({"id":"w1","agentId":"a1","kind":"skill","action":"create")"));
    EXPECT_FALSE(get_pending_write(store(), "nope")->has_value());
}

TEST_F(TaskQueries, ADuplicateWriteFailsAndKeepsTheFirst) {
    ASSERT_TRUE(insert_pending_write(store(), {.id = "w1", .agent_id = "a1", .kind = "skill", .action = "create",
                                               .target = "t", .content = "body", .gist = "g", .target_hash = "h"}));
    // Everything but the id differs and the content is left out, so a replacing insert would show
    // as a lost "body".
    auto r = insert_pending_write(store(), {.id = "w1", .agent_id = "a2", .kind = "workflow", .action = "update",
                                            .target = "t2", .gist = "g2", .target_hash = ""});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: UNIQUE constraint failed: pending_writes.id");
    EXPECT_EQ((*get_pending_write(store(), "w1"))->content, "body");
}

TEST_F(TaskQueries, LiveTransitionsLeaveACancelledTaskAlone) {
    subagent("t1");
    ASSERT_TRUE(cancel_task(store(), "t1"));
    // All three calls succeed although they change nothing, so success doesn't mean that the task
    // was still live.
    ASSERT_TRUE(complete_live_task(store(), "t1", "late"));
    ASSERT_TRUE(fail_live_task(store(), "t1", "late"));
    ASSERT_TRUE(give_up_task(store(), "t1", "late"));
    EXPECT_EQ(task("t1").status, "cancelled");
    EXPECT_EQ(task("t1").output, std::nullopt);

    subagent("t2");
    // This task has used none of its 3 attempts, a state in which fail_task would send it back to
    // pending.
    ASSERT_TRUE(give_up_task(store(), "t2", "gone"));
    EXPECT_EQ(task("t2").status, "failed");  // attempts left do not matter
    EXPECT_EQ(task("t2").last_error, "gone");
    EXPECT_TRUE(task("t2").completed_at.has_value());

    subagent("p");
    subagent("c1");
    subagent("c2");
    ASSERT_TRUE(set_task_parent(store(), "c1", "p"));
    ASSERT_TRUE(set_task_parent(store(), "c2", "p"));
    // c2 finishes before the parent's children are cancelled, to show that cancel_child_tasks
    // passes over a completed child, and leaves the parent itself alone.
    ASSERT_TRUE(complete_live_task(store(), "c2", "done"));
    ASSERT_TRUE(cancel_child_tasks(store(), "p"));
    EXPECT_EQ(task("c1").status, "cancelled");
    EXPECT_EQ(task("c2").status, "completed");
    EXPECT_EQ(task("p").status, "pending");
    ASSERT_TRUE(set_task_metadata(store(), "p", R"({"mode":"background"})"));
    EXPECT_EQ(task("p").metadata, R"({"mode":"background"})");
}

}  // namespace
}  // namespace orvo::db::test
