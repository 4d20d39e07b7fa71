/*
 * Checks the event tool against a migrated database file, and tests two parts on their own:
 * turning relative time text into a cron line, and the rules that say which calls need approval.
 * EventToolTest gives each test its own copy of the database, a fixed clock and a scripted agent
 * runner, so that expected texts can be written out exactly. Tests send JSON through call() and
 * compare the reply with the row that job() reads back. Within a test the steps build on each
 * other, since later calls use tasks that earlier calls created.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/cron_queries.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/event_tool/event_call_rules.h"
#include "tools/event_tool/event_tool.h"
#include "tools/event_tool/relative_time.h"
#include "tools/os/safeguard.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// 2025-03-01 09:05:30 UTC.
constexpr std::int64_t k_now = 1740819930;

// The offset is added to k_now and the result is written as second, minute, hour, day, month, *
// and year. For example 09:05:30 plus 15 hours is 00:05:30 on the next day, which gives "30 5 0 2
// 3 * 2025".
TEST(RelativeTimeToCron, Table) {
    const auto utc = core::TimeZone::utc();
    // A nullopt means the text is refused. Case and outer spaces do not matter, "in" may be left
    // out and words after the unit are ignored, but "mins", days, number words, zero and negative
    // amounts are refused. 99999999999999999999 does not fit in 64 bits; 9000000000 hours is
    // 3.24e13 seconds, which does fit and is refused all the same.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"in 10 minutes", "30 15 9 1 3 * 2025"},
        {"  In 10 Minutes ", "30 15 9 1 3 * 2025"},
        {"10 minutes", "30 15 9 1 3 * 2025"},
        {"in 1 hour please", "30 5 10 1 3 * 2025"},
        {"in 30 s", "0 6 9 1 3 * 2025"},
        {"in 45 sec", "15 6 9 1 3 * 2025"},
        {"in 2 hr", "30 5 11 1 3 * 2025"},
        {"in 15 hours", "30 5 0 2 3 * 2025"},
        {"in 1 m", "30 6 9 1 3 * 2025"},
        {"in 10 mins", std::nullopt},
        {"in ten minutes", std::nullopt},
        {"in 3 days", std::nullopt},
        {"in 5", std::nullopt},
        {"in 0 minutes", std::nullopt},
        {"in -5 minutes", std::nullopt},
        {"in 99999999999999999999 seconds", std::nullopt},
        {"in 9000000000 hours", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(relative_time_to_cron(text, k_now, utc), want) << text;
}

// The tool keeps callbacks that capture this fixture, so it must not be used once the test object
// is gone. Tests change ctx and the runner slot between calls to steer the next one.
class EventToolTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so tests can use
    // store and tool without checking them.
    void SetUp() override {
        test::copy_migrated_db(tmp.path() / "orvo.db");
        auto opened = db::open_store((tmp.path() / "orvo.db").string());
        ASSERT_TRUE(opened);
        store = *opened;
        // Scripted runner: it records each prompt, fails on exactly "fail" and otherwise echoes
        // the prompt. A job without a message counts as an empty prompt.
        runner->set([this](const db::CronJob& job) -> std::expected<std::string, std::string> {
            const auto prompt = job.message.value_or("");
            prompts.push_back(prompt);
            if (prompt == "fail") return std::unexpected(std::string("model down"));
            return "done: " + prompt;
        });
        tool = make_event_tool({.store = store,
                                .safeguard = os::make_tool_safeguard(),
                                .agent_runner = runner,
                                .now = [] { return k_now; },
                                .zone =
                                    [this] {
                                        // Counted so that a test can tell when the tool asks for
                                        // the zone.
                                        ++zone_reads;
                                        return core::TimeZone::utc();
                                    }});
        // The middle part, "assistant", is what the first test expects as the agent_id of a
        // created row.
        ctx.session_key = "agent:assistant:web";
    }
    ToolResult call(json input) { return tool->execute(ctx, std::move(input)); }
    // Reads the row from the store without going through the tool. A lookup error or a missing row
    // is a non-fatal failure and gives a default CronJob, so the caller's field checks never
    // dereference an empty value.
    db::CronJob job(const std::string& name) {
        auto j = db::get_cron_job_by_name(*store, name);
        EXPECT_TRUE(j && *j);
        return j && *j ? **j : db::CronJob{};
    }

    // Declared first and so destroyed last: the tool and the store are dropped before the
    // directory object that holds the database.
    test::TempDir tmp;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<Tool> tool;
    ToolContext ctx;
    std::vector<std::string> prompts;
    int zone_reads = 0;
    std::shared_ptr<AgentTaskRunnerSlot> runner = std::make_shared<AgentTaskRunnerSlot>();
};

// The cron text starts with seconds, so "0 0 3 * * *" means 03:00:00 each day. With no task_type
// in the input, a task with a command is stored as "bash".
TEST_F(EventToolTest, CreateRunAndHistoryOfAShellTask) {
    auto created = call({{"action", "create"}, {"name", "ac-echo"}, {"cron", "0 0 3 * * *"}, {"command", "echo hi"}});
    ASSERT_FALSE(created.is_error) << created.content;
    const auto row = job("ac-echo");
    EXPECT_EQ(created.content, "Created scheduled task 'ac-echo' (id=" + std::to_string(row.id) + "): 0 0 3 * * * (bash)");
    EXPECT_EQ(row.agent_id, "assistant");
    EXPECT_EQ(row.task_type, "bash");
    EXPECT_FALSE(row.message);
    EXPECT_FALSE(row.channel_ctx_json);

    auto ran = call({{"action", "run"}, {"name", "ac-echo"}});
    EXPECT_FALSE(ran.is_error);
    EXPECT_EQ(ran.content, "Task 'ac-echo' executed successfully:\nhi\n");
    // Read again because the row fetched above dates from before the run.
    const auto after = job("ac-echo");
    EXPECT_EQ(after.run_count, 1);
    EXPECT_FALSE(after.last_error);
    auto runs = db::list_cron_history(*store, row.id, 10, 0);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].output, "hi\n");
    EXPECT_EQ(call({{"action", "history"}, {"name", "ac-echo"}}).content, "History for 'ac-echo':\n- [OK] hi\n");
    EXPECT_EQ(call({{"action", "list"}}).content, "1 scheduled tasks:\n- ac-echo [enabled] (bash) — 0 0 3 * * *");
}

// The command writes nothing to stdout, so the error text starts with the newline in front of
// "[stderr]". The same text has to turn up in the reply, in last_error and in the history; the
// exit code 3 is in none of them.
TEST_F(EventToolTest, AFailedRunKeepsItsErrorInTheHistory) {
    ASSERT_FALSE(call({{"action", "create"}, {"name", "bad"}, {"cron", "0 0 3 * * *"},
                       {"command", "echo oops >&2; exit 3"}})
                     .is_error);
    auto ran = call({{"action", "run"}, {"name", "bad"}});
    EXPECT_TRUE(ran.is_error);
    EXPECT_EQ(ran.content, "Task 'bad' failed:\n\n[stderr] oops\n");
    EXPECT_EQ(job("bad").last_error, "\n[stderr] oops\n");
    EXPECT_EQ(call({{"action", "history"}, {"name", "bad"}}).content, "History for 'bad':\n- [FAIL] \n[stderr] oops\n");
}

TEST_F(EventToolTest, CreateRefusals) {
    struct Case {
        json input;
        std::string prefix;
    };
    // Only the start of each reply is compared, because some go on with a checker's own wording,
    // as after "BLOCKED: ".
    const std::vector<Case> cases = {
        {{{"action", "create"}, {"name", "x"}, {"cron", "0 0 3 * * *"}, {"command", "sudo rm -rf /"}},
         "Refusing to schedule this command: BLOCKED: "},
        {{{"action", "create"}, {"name", "x"}, {"cron", "0 0 99 * * *"}, {"command", "echo"}},
         "Invalid cron expression '0 0 99 * * *': "},
        {{{"action", "create"}, {"name", "x"}, {"command", "echo"}},
         "Either 'cron' or 'at' is required. Use cron: \"0 30 9 * * *\" or at: \"in 5 minutes\"."},
        {{{"action", "create"}, {"name", "x"}, {"at", "in 10 mins"}, {"command", "echo"}},
         "Could not parse 'in 10 mins'. Use format like 'in 5 minutes', 'in 1 hour', 'in 30 seconds'."},
        {{{"action", "create"}, {"name", "x"}, {"at", "in 0 minutes"}, {"command", "echo"}}, "Could not parse 'in 0"},
        {{{"action", "create"}, {"cron", "0 0 3 * * *"}, {"command", "echo"}},
         "Missing required parameter 'name' for create action.\nExample: event(action: \"create\", name: "
         "\"daily-report\", cron: \"0 30 9 * * *\", command: \"echo hello\")"},
        {{{"action", "create"}, {"name", "x"}, {"cron", "0 0 3 * * *"}},
         "Missing required parameter 'command' for create action.\nExample: event(action: \"create\", name: "
         "\"cleanup\", cron: \"0 0 0 * * *\", command: \"rm -rf /tmp/cache/*\")"},
        {{{"action", "pause"}, {"name", "x"}}, "Task 'x' not found"},
        {{{"action", "resume"}, {"name", "x"}}, "Task 'x' not found"},
        {{{"action", "delete"}, {"name", "x"}}, "Task 'x' not found"},
        {{{"action", "run"}, {"name", "x"}}, "Task 'x' not found"},
        {{{"action", "history"}}, "Missing required parameter 'name' for history action.\nExample: event(action: "
                                  "\"history\", name: \"daily-report\")"},
        {{{"action", ""}}, "Unknown action: . Available: create, list, delete, pause, resume, run, history"},
        {json{{"name", "x"}}, "Failed to parse input: "},
    };
    for (const auto& c : cases) {
        auto r = call(c.input);
        EXPECT_TRUE(r.is_error) << c.input.dump();
        EXPECT_TRUE(r.content.starts_with(c.prefix)) << c.input.dump() << "\n" << r.content;
    }
    // The rows share one database, so an empty list shows that none of the refused creates left a
    // task behind.
    EXPECT_EQ(call({{"action", "list"}}).content, "No scheduled tasks.");
}

TEST_F(EventToolTest, OneShotAgentTasksAndTheirManagement) {
    // The zone is read when a one-shot schedule is made, not with the tool.
    EXPECT_EQ(zone_reads, 0);
    ctx.channel_context = ChannelContext{.kind = "slack", .channel_id = "C1", .thread_ts = std::nullopt};
    // An empty "cron" counts as not given, so "at" decides the schedule: 09:05:30 plus 10 minutes
    // is 09:15:30.
    auto created = call({{"action", "create"}, {"name", "call"}, {"at", "In 10 Minutes"}, {"task_type", "agent"},
                         {"prompt", "Remind"}, {"cron", ""}});
    EXPECT_EQ(zone_reads, 1);
    EXPECT_TRUE(created.content.ends_with("): 30 15 9 1 3 * 2025 (agent)")) << created.content;
    auto row = job("call");
    EXPECT_EQ(row.command, "");
    EXPECT_EQ(row.message, "Remind");
    // The keys are in alphabetical order because nlohmann::json sorts object members, and a
    // missing thread is stored as null instead of being left out.
    EXPECT_EQ(row.channel_ctx_json, R"({"channel_id":"C1","kind":"slack","thread_ts":null})");
    // The name is already taken by the first create. rfind from position 0 can match only at the
    // start, which makes this a prefix test.
    EXPECT_EQ(call({{"action", "create"}, {"name", "call"}, {"at", "in 1 h"}, {"task_type", "agent"}}).content.rfind(
                  "Failed to create task: ", 0),
              0u);
    EXPECT_EQ(call({{"action", "run"}, {"name", "call"}}).content, "Task 'call' executed successfully:\ndone: Remind");
    EXPECT_EQ(prompts, std::vector<std::string>{"Remind"});
    call({{"action", "create"}, {"name", "bad-agent"}, {"cron", "0 0 3 * * *"}, {"task_type", "agent"},
          {"prompt", "fail"}});
    EXPECT_EQ(call({{"action", "run"}, {"name", "bad-agent"}}).content, "Task 'bad-agent' failed:\nAgent task failed: model down");
    // Emptying the slot after the tool was built shows that the runner is fetched at each run, not
    // kept from construction.
    runner->set({});
    EXPECT_EQ(call({{"action", "run"}, {"name", "call"}}).content,
              "Task 'call' failed:\nAgent task 'call' — runner not available. Run via the scheduler or API.");
    EXPECT_EQ(call({{"action", "pause"}, {"name", "call"}}).content, "Paused task: call");
    EXPECT_EQ(job("call").enabled, 0);
    EXPECT_EQ(call({{"action", "resume"}, {"name", "call"}}).content, "Resumed task: call");
    EXPECT_EQ(job("call").enabled, 1);

    // An unknown task_type is accepted and stored at creation, and is refused only when the task
    // runs.
    call({{"action", "create"}, {"name", "odd"}, {"cron", "0 0 3 * * *"}, {"task_type", "shell"}, {"command", "ls"}});
    EXPECT_EQ(call({{"action", "run"}, {"name", "odd"}}).content, "Task 'odd' failed:\nUnknown task type: shell");
    EXPECT_EQ(call({{"action", "delete"}, {"name", "odd"}}).content, "Deleted task: odd");
    EXPECT_EQ(call({{"action", "history"}, {"name", "odd"}}).content, "Task 'odd' not found");
}

// The rules see just the context and the input, with no store behind them. A "run" therefore needs
// approval although its input does not say what kind of task it starts, and shell_command has no
// command to return for it.
TEST(EventCallRules, ShellTasksWaitForTheOwner) {
    const auto& rules = event_call_rules();
    ToolContext ctx;
    struct Case {
        json input;
        std::optional<std::string> operation;
        std::optional<std::string> command;
    };
    const std::vector<Case> cases = {
        {{{"action", "create"}, {"command", "ls"}}, "event.create", "ls"},
        {{{"action", "create"}, {"task_type", "agent"}, {"prompt", "p"}}, std::nullopt, std::nullopt},
        {{{"action", "run"}, {"name", "x"}}, "event.run", std::nullopt},
        {{{"action", "list"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto rule = rules.approval(ctx, c.input);
        // Reduces the rule to its operation name, so that a missing approval and a wrong operation
        // are caught by one comparison.
        EXPECT_EQ(rule.operation ? std::optional(rule.operation->operation) : std::nullopt, c.operation)
            << c.input.dump();
        if (rule.operation) {
            EXPECT_FALSE(rule.operation->policy_default);
        }
        EXPECT_EQ(rules.shell_command(c.input), c.command) << c.input.dump();
    }
}

}  // namespace
}  // namespace orvo::tools
