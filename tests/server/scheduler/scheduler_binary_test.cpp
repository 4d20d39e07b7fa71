// The real program with tasks stored before it starts: its first tick (about
// ten seconds in) runs the due ones through bash, in name order, and the
// task routes show the outcome; a run by hand goes through the same path.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "db/cron_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file afresh, so a polling caller sees lines written since its last look.
std::string log_of(const orvo::test::OrvoProcess& orvo) {
    return orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
}

// Waits for at least the given number of matches. The 60 s limit is real time and has to cover the
// delay before the first tick as well as the tasks themselves.
bool logged_eventually(const orvo::test::OrvoProcess& orvo, const std::string& what, std::size_t times) {
    return orvo::test::eventually([&] { return orvo::test::LogCapture::count(log_of(orvo), what) >= times; }, 60s,
                                  100ms);
}

TEST(SchedulerBinary, TheFirstTickRunsTheDueTasksAndTheRoutesShowThem) {
    // The token is put in the program's own environment so that the test can check that the shell
    // children do not inherit it.
    orvo::test::OrvoProcess orvo({.env = {{"TZ", "UTC"}, {"ORVO_BOT_TOKEN", "not-for-tasks"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The first start creates the home folder and its database. The program is stopped before the
    // test writes its rows, and the inner block closes the store again before the restart.
    ASSERT_TRUE(orvo.stop());
    {
        auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
        ASSERT_TRUE(store);
        const std::pair<const char*, const char*> jobs[] = {
            {"t-env", "env"}, {"t-fail", "exit 3"}, {"t-ok", "printf hi"}};
        for (auto [name, command] : jobs) {
            ASSERT_TRUE(db::create_cron_job(**store, {.name = name, .schedule = "every 15 minutes", .command = command,
                                                      .task_type = "bash"}));
        }
        // Dating the tasks back to 2000 makes an occurrence of the 15-minute schedule long
        // overdue. A task created just now would wait for its next occurrence, which may lie
        // beyond the 60 s limit.
        ASSERT_TRUE(db::execute_on(**store, "UPDATE cron_jobs SET created_at = '2000-01-01 00:00:00'", {}));
    }
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    // "t-env" and "t-ok" complete and "t-fail" fails, so these two waits together cover the three
    // outcomes before the log and the routes are read.
    ASSERT_TRUE(logged_eventually(orvo, "task completed", 2)) << log_of(orvo);
    ASSERT_TRUE(logged_eventually(orvo, "task failed", 1)) << log_of(orvo);
    const std::string log = log_of(orvo);
    // These lines are logged at hand-off, so they show the name order whichever task ends first.
    EXPECT_LT(log.find("dispatching scheduled task job=t-env"), log.find("dispatching scheduled task job=t-fail"));
    EXPECT_LT(log.find("dispatching scheduled task job=t-fail"), log.find("dispatching scheduled task job=t-ok"));

    net::HttpClient http;
    const auto task = http.get(orvo.base_url() + "/api/v1/tasks/t-ok");
    ASSERT_TRUE(task);
    ASSERT_EQ(task->status, 200) << task->body;
    const json ok = json::parse(task->body);
    EXPECT_EQ(ok["runCount"], 1);
    EXPECT_TRUE(ok["lastError"].is_null());
    const auto history = http.get(orvo.base_url() + "/api/v1/tasks/t-ok/history");
    ASSERT_TRUE(history);
    const json rows = json::parse(history->body)["history"];
    ASSERT_EQ(rows.size(), 1u) << history->body;
    EXPECT_EQ(rows[0]["output"], "hi");
    EXPECT_EQ(rows[0]["success"], true);
    const json failed = json::parse(http.get(orvo.base_url() + "/api/v1/tasks/t-fail")->body);
    // The command's "exit 3" comes back as this text; a run that succeeded leaves lastError null,
    // as checked for "t-ok".
    EXPECT_EQ(failed["lastError"], "exit code: 3");
    const json env = json::parse(http.get(orvo.base_url() + "/api/v1/tasks/t-env/history")->body)["history"];
    ASSERT_EQ(env.size(), 1u);
    const std::string env_out = env[0]["output"].get<std::string>();
    // Finding PATH proves that the listing is a real environment, which gives the missing token in
    // the next check its meaning.
    EXPECT_NE(env_out.find("PATH="), std::string::npos) << env_out;
    EXPECT_EQ(env_out.find("not-for-tasks"), std::string::npos) << env_out;
}

}  // namespace
}  // namespace orvo::server::test
