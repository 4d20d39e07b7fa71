// The advisor and heartbeat routes over a real server on a real migrated
// database and a private data directory: advisors made with their defaults,
// changed member by member (switches as booleans or integers), looked up by
// their exact name and removed; HEARTBEAT.md written whole and read back with
// the interval, the window and the scheduled tasks; a channel's messages
// posted and read back through the one chat both routes resolve.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler_store_fixture.h"
#include "server/channels/channel_message_handlers.h"
#include "server/sessions/advisor_handlers.h"
#include "server/sessions/heartbeat_handlers.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

class AdvisorHeartbeatRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        register_advisor_handlers({store_, nullptr}, parts_.api);
        register_heartbeat_handlers(store_, parts_.api);
        register_channel_message_handlers(store_, parts_.api);
        serve();
    }
};

TEST_F(AdvisorHeartbeatRoutesTest, AdvisorsAreMadeChangedAndRemoved) {
    sql("DELETE FROM advisors");
    const json made = ok_json(post("/agent/advisors", R"({"name":"critic"})"));
    EXPECT_EQ(made["role"], "advisor");
    EXPECT_EQ(made["priority"], 50);
    EXPECT_EQ(made["timeoutSeconds"], 30);
    EXPECT_EQ(made["enabled"], true);
    EXPECT_EQ(made["memoryAccess"], false);
    EXPECT_EQ(made["description"], "");
    EXPECT_EQ(made.size(), 11u);

    const json changed = ok_json(put("/agent/advisors/critic", R"({"enabled":0,"priority":-3,"name":"x"})"));
    EXPECT_EQ(changed["enabled"], false);
    EXPECT_EQ(changed["priority"], -3);
    EXPECT_EQ(changed["name"], "critic");
    EXPECT_EQ(ok_json(put("/agent/advisors/critic", R"({"enabled":true,"memoryAccess":7})"))["memoryAccess"], true);
    EXPECT_EQ(ok_json(put("/agent/advisors/critic", R"({"priority":5.5,"enabled":"yes"})"))["priority"], -3);
    EXPECT_EQ(ok_json(get("/agent/advisors/critic"))["enabled"], true);
    EXPECT_EQ(get("/agent/advisors/Critic").status, 404);
    EXPECT_EQ(body_json(get("/agent/advisors/Critic"))["error"], "not found");

    ok_json(post("/agent/advisors", R"({"name":"builder","priority":90})"));
    const json all = ok_json(get("/agent/advisors"));
    ASSERT_EQ(all["advisors"].size(), 2u);
    EXPECT_EQ(all["advisors"][0]["name"], "builder");

    EXPECT_EQ(post("/agent/advisors", R"({"name":"critic"})").status, 500);
    const auto unnamed = post("/agent/advisors", "[]");
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_EQ(body_json(unnamed)["error"], "validation error: name required");
    EXPECT_EQ(ok_json(send("DELETE", "/agent/advisors/critic", "")), json({{"success", true}}));
    EXPECT_EQ(send("DELETE", "/agent/advisors/critic", "").status, 404);
}

TEST_F(AdvisorHeartbeatRoutesTest, HeartbeatFileAndItsPage) {
    const json empty = ok_json(get("/agent/heartbeat"));
    EXPECT_EQ(empty["content"], "");
    EXPECT_EQ(empty["intervalMinutes"], 30);
    EXPECT_TRUE(empty["window"].is_null());

    EXPECT_EQ(ok_json(put("/agent/heartbeat", R"({"content":"Check the inbox."})")), json({{"success", true}}));
    EXPECT_EQ(orvo::test::read_file(home_ / "HEARTBEAT.md"), "Check the inbox.");
    // A body without a string content is refused and the file stays.
    for (const char* body : {"{}", R"({"content":5})", R"({"text":"x"})", "[]"}) {
        const auto res = put("/agent/heartbeat", body);
        EXPECT_EQ(res.status, 400) << body;
        EXPECT_EQ(body_json(res)["error"], "validation error: content required");
    }
    EXPECT_EQ(orvo::test::read_file(home_ / "HEARTBEAT.md"), "Check the inbox.");

    sql("INSERT INTO cron_jobs (name, schedule, command, enabled, last_run) VALUES "
        "('b-daily', '0 9 * * *', 'x', 1, '2023-11-14 22:13:20'), ('a-bad', '61 99 * * *', 'x', 1, NULL), "
        "('c-off', '0 9 * * *', 'x', 0, NULL)");
    sql("UPDATE entity_config SET heartbeat_window_start = '09:00', heartbeat_window_end = '17:00' "
        "WHERE entity_type = 'main' AND entity_id = 'main'");
    const json page = ok_json(get("/agent/heartbeat"));
    EXPECT_EQ(page["content"], "Check the inbox.");
    EXPECT_EQ(page["window"], json({{"end", "17:00"}, {"start", "09:00"}}));
    ASSERT_EQ(page["crons"].size(), 1u) << page["crons"];
    EXPECT_EQ(page["crons"][0]["name"], "b-daily");
    EXPECT_EQ(page["crons"][0]["lastRun"], "2023-11-14 22:13:20");
    EXPECT_TRUE(page["crons"][0]["nextRun"].is_string());
    std::vector<std::string> keys;
    for (const auto& [k, v] : page.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "crons", "enabled", "intervalMinutes", "window"}));
}

TEST_F(AdvisorHeartbeatRoutesTest, ChannelMessagesAreSentAndReadBack) {
    EXPECT_EQ(ok_json(get("/agent/channels/tg-1/messages")), json({{"messages", json::array()}}));
    const json first = ok_json(post("/agent/channels/tg-1/send", R"({"content":"hello"})"));
    EXPECT_EQ(first["role"], "user");
    EXPECT_EQ(first["content"], "hello");
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    ok_json(post("/agent/channels/tg-1/send", R"({"content":""})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE scope = 'channel' AND scope_id = 'tg-1'"), 1);

    // A channel session made elsewhere under another key: both routes use its chat.
    sql("INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
        "VALUES ('s2', 'channel:tg:2', 'channel', 'tg-2', 1, 1)");
    const json other = ok_json(post("/agent/channels/tg-2/send", R"({"content":"x"})"));
    EXPECT_EQ(other["chatId"], "channel:tg:2");

    const json read = ok_json(get("/agent/channels/tg-1/messages"));
    ASSERT_EQ(read["messages"].size(), 2u);
    EXPECT_EQ(read["messages"][0]["content"], "hello");
    EXPECT_EQ(read["messages"][1]["content"], "");
    EXPECT_EQ(ok_json(get("/agent/channels/tg-2/messages"))["messages"].size(), 1u);
    for (const char* body : {"{}", R"({"content":5})", "[]"}) {
        const auto res = post("/agent/channels/tg-1/send", body);
        EXPECT_EQ(res.status, 400) << body;
        EXPECT_EQ(body_json(res)["error"], "validation error: content required");
    }
}

}  // namespace
}  // namespace orvo::server::test
