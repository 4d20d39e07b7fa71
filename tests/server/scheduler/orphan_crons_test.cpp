// Owner-less agent tasks turned into schedule bindings at start-up, over a
// real database file: the binding, definition entry and agent.json a task
// becomes, which agent takes it, unique binding names, and the tasks and
// agents left alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/schedule.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "db/store.h"
#include "server/scheduler/orphan_crons.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// Runs of other characters collapse to one hyphen, and hyphens at either end are dropped. Bytes
// outside ASCII count as separators, so "Café 2" gives "caf-2", the two bytes of é and the blank
// making a single hyphen. A name with no ASCII letter or digit gives an empty slug.
TEST(SlugifyName, KeepsLettersAndDigitsAndJoinsTheRestWithOneHyphen) {
    const std::pair<std::string, std::string> cases[] = {
        {"Daily News Digest", "daily-news-digest"},
        {"  Research_Agent!!", "research-agent"},
        {"Café 2", "caf-2"},
        {"--", ""},
        {"日本", ""},
        {"a--b__c", "a-b-c"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(slugify_name(text), slug) << text;
}

class OrphanCronsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_db(dir_ / "orvo.db");
        store_ = db::open_store((dir_ / "orvo.db").string()).value();
    }

    // The frontmatter goes in as raw text, which lets a test store something that is not a JSON
    // object.
    void agent(const std::string& id, const std::string& name, const std::string& frontmatter = "{}") {
        ASSERT_TRUE(
            db::create_agent(*store_, id, std::nullopt, name, "desc", "md", frontmatter, std::nullopt, std::nullopt));
    }
    // The defaults describe a task that qualifies for migration: agent type, a message and no
    // owner. A test overrides one argument to break one condition.
    void job(const std::string& name, std::optional<std::string> message = "do the thing",
             std::optional<std::string> agent_id = std::nullopt, const std::string& type = "agent",
             const std::string& schedule = "daily at 9:00") {
        ASSERT_TRUE(db::create_cron_job(*store_, {.name = name,
                                                  .schedule = schedule,
                                                  .command = "",
                                                  .task_type = type,
                                                  .message = message,
                                                  .agent_id = agent_id}));
    }
    // Sorted, so that expectations do not depend on the query's order. The page of 100 is far
    // above what a test here creates.
    std::vector<std::string> job_names() {
        std::vector<std::string> names;
        const auto jobs = db::list_cron_jobs(*store_, 100, 0).value();
        for (const auto& j : jobs) names.push_back(j.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<db::AgentWorkflowRow> bindings(const std::string& id) {
        auto rows = db::list_agent_workflows(*store_, id).value();
        std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.binding_name < b.binding_name; });
        return rows;
    }
    // json::parse throws on text that is not JSON, so call this for an agent stored with broken
    // frontmatter after the migration has replaced it.
    json definition(const std::string& id) { return json::parse(db::get_agent(*store_, id).value()->frontmatter); }

    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(OrphanCronsTest, AMatchingTaskBecomesAScheduleBindingAndIsDeleted) {
    agent("r1", "Research Agent", R"({"name":"Research Agent","model":"m"})");
    const auto folder = dir_ / "pkg";
    std::filesystem::create_directories(folder);
    // With a package folder set, the migration also writes the new definition to agent.json there.
    ASSERT_TRUE(db::set_agent_qapp_path(*store_, "r1", folder.string()));
    job("research-daily");
    test::LogCapture logs;

    migrate_orphaned_crons(*store_);

    const std::string cron = core::parse_schedule_phrase("daily at 9:00");
    EXPECT_EQ(cron, "0 0 9 * * * *");
    auto rows = bindings("r1");
    ASSERT_EQ(rows.size(), 1u);
    // The agent's slug is "research-agent", yet the shorter "research" matches as well. Taking
    // that prefix off "research-daily" leaves "daily" as the binding name.
    EXPECT_EQ(rows[0].binding_name, "daily");
    EXPECT_EQ(rows[0].trigger_type, "schedule");
    EXPECT_EQ(rows[0].trigger_config, cron);
    EXPECT_EQ(rows[0].description, "Migrated from cron job 'research-daily'");
    EXPECT_EQ(rows[0].is_active, 1);
    const json activities = json::parse(R"([{"id":"run","intent":"research-daily","steps":["do the thing"]}])");
    EXPECT_EQ(rows[0].activities, core::OptionalJson(activities));

    // The row holds the bare cron string in trigger_config, while the definition wraps it in a
    // trigger object with its type. Both must describe the same schedule.
    const json entry = {{"activities", activities},
                        {"description", "Migrated from cron job 'research-daily'"},
                        {"trigger", {{"cron", cron}, {"type", "schedule"}}}};
    const json def = definition("r1");
    // The new workflows key is merged into the definition, so keys that were there before survive.
    EXPECT_EQ(def["model"], "m");
    EXPECT_EQ(def["workflows"], json({{"daily", entry}}));
    EXPECT_EQ(json::parse(test::read_file(folder / "agent.json")), def);

    // The old task is gone; the binding's own scheduled row stands for it.
    EXPECT_EQ(job_names(), std::vector<std::string>{"agent-r1-daily"});
    const auto text = logs.text();
    EXPECT_NE(text.find("migrated orphaned crons into agent workflows"), std::string::npos) << text;
    EXPECT_NE(text.find("converted=1"), std::string::npos) << text;

    // A second start has nothing to do.
    job("research-weekly");
    migrate_orphaned_crons(*store_);
    // The agent now has a binding, which takes it out of the migration, so "research-weekly" stays
    // a plain task although its name matches.
    EXPECT_EQ(bindings("r1").size(), 1u);
    EXPECT_EQ(job_names(), (std::vector<std::string>{"agent-r1-daily", "research-weekly"}));
}

TEST_F(OrphanCronsTest, TheLongestPrefixTakesATaskAndNamesAreMadeUnique) {
    // "news-desk-pro-weekly" begins with the slugs of both agents. The longer one wins, otherwise
    // "nd" would get a binding called "pro-weekly".
    agent("nd", "News Desk");
    // This agent has a "weekly" entry in its definition but no binding row. The name still counts
    // as taken, so the new binding becomes "weekly-2".
    agent("ndp", "News Desk Pro", R"({"workflows":{"weekly":{"kept":true}}})");
    job("news-desk-pro-weekly");
    // Three tasks of one agent that come down to the same binding name.
    agent("r1", "Research Agent", "not json");
    job("Research Agent");
    job("research");
    // The slug drops the "!", so this collides with the task "Research Agent". It also shows that
    // the type "assistant" is migrated like "agent".
    job("research-agent!", "other", "assistant");

    migrate_orphaned_crons(*store_);

    EXPECT_TRUE(bindings("nd").empty());
    auto pro = bindings("ndp");
    ASSERT_EQ(pro.size(), 1u);
    EXPECT_EQ(pro[0].binding_name, "weekly-2");
    EXPECT_EQ(definition("ndp")["workflows"]["weekly"], json({{"kept", true}}));

    std::vector<std::string> names;
    for (const auto& b : bindings("r1")) names.push_back(b.binding_name);
    // A task whose slug equals the matched prefix has nothing left over and keeps the whole slug
    // as its binding name, as "research" does. The second "research-agent" gets the suffix "-2".
    EXPECT_EQ(names, (std::vector<std::string>{"research", "research-agent", "research-agent-2"}));
    const json def = definition("r1");
    // Frontmatter that does not parse is replaced by a fresh object, which then holds the
    // workflows key alone.
    EXPECT_EQ(def.size(), 1u) << def.dump();
    EXPECT_EQ(def["workflows"].size(), 3u);
    EXPECT_EQ(job_names(), (std::vector<std::string>{"agent-ndp-weekly-2", "agent-r1-research",
                                                     "agent-r1-research-agent", "agent-r1-research-agent-2"}));
}

TEST_F(OrphanCronsTest, OtherTasksAndAgentsAreLeftAlone) {
    agent("r1", "Research Agent");
    agent("bob", "Bob");
    agent("my", "My Agent");
    agent("m1", "Manual Person");
    // One existing binding, even a manual one, is enough for the agent to be passed over.
    ASSERT_TRUE(db::upsert_agent_workflow(
        *store_, {.agent_id = "m1", .binding_name = "hand", .trigger_type = "manual", .trigger_config = "{}"}));
    // This parses as JSON but is no object, so there is nowhere to add workflows. The agent is
    // skipped and its text kept, unlike text that does not parse at all.
    agent("odd", "Oddity", R"([1,2])");
    // The next four tasks match "research" by name and fail one condition apiece: an owner is set,
    // the type is shell, the message is empty, the message is null.
    job("research-other", "x", "someone-else");
    job("research-shell", "x", std::nullopt, "shell");
    job("research-empty", "");
    job("research-null", std::nullopt);
    // This name and the next begin with an agent's short form, "bob" and "my", of three and two
    // letters. Both tasks are expected to stay.
    job("bob-daily");
    job("my-daily");
    job("manual-person-daily");
    job("oddity-daily");

    migrate_orphaned_crons(*store_);

    EXPECT_TRUE(bindings("r1").empty());
    EXPECT_TRUE(bindings("bob").empty());
    EXPECT_TRUE(bindings("my").empty());
    EXPECT_EQ(bindings("m1").size(), 1u);
    EXPECT_TRUE(bindings("odd").empty());
    EXPECT_EQ(definition("odd"), json::parse("[1,2]"));
    EXPECT_EQ(job_names(),
              (std::vector<std::string>{"bob-daily", "manual-person-daily", "my-daily", "oddity-daily",
                                        "research-empty", "research-null", "research-other", "research-shell"}));
}

}  // namespace
}  // namespace orvo::server
