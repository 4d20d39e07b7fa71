// The update routes of a cloud-hosted bot over a real server and a real
// migrated database: with ORVO_SERVER_MODE present (even empty) both routes
// ask the fake OrvoAI cloud's bot update endpoint, read the mode on every
// request, and name a missing identity or account before sending anything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "db/provider_queries.h"
#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/runs/event_hub.h"
#include "server/updates/cloud_update.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_handlers.h"
#include "server/updates/update_startup.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/frame_schema.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

constexpr const char* kBotId = "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10";
// The fake cloud is built with this token and link() saves the same value as the account's key, so
// the Authorization check in BothRoutesAskTheCloud compares against it.
constexpr const char* kToken = "update-token-81c2";

class UpdateServerModeTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        // A function-local static is initialised once per process, so the encryptor gets its key
        // on the first test of this fixture and later tests skip the call. It runs before the base
        // fixture sets up the store.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("update-server-mode-test-key"));
        (void)keyed;
        HandlerStoreTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the lines below would go on to use a store that may not have been set up.
        if (HasFatalFailure()) return;
        // The cloud address given here is the fake server's, so whatever the routes send can be
        // read back through cloud_.requests().
        register_update_handlers({nullptr, store_, cloud_.base_url()}, parts_.api);
        serve();
    }
    // Writes the two things a cloud request needs: the bot_id file in the data folder and an
    // "orvoai" profile holding the key. The tests call it themselves, so one of them can leave out
    // either part. A failed ASSERT_TRUE here ends only link(), not the calling test.
    void link() {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before any route reads it.
        std::ofstream(home_ / "bot_id") << kBotId << "\n";
        db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = kToken};
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    orvo::test::EnvGuard env_;
    orvo::test::FakeCloudServer cloud_{kToken};
};

TEST(CloudUpdateAnswer, TakesTheCloudsStatusWithItsDefaults) {
    // Versions are what follows the last colon: "registry/app:1.4.0" gives "1.4.0" and "a:b:2.0"
    // gives "2.0", while "1.5.0" without a colon stays whole. A value of the wrong type counts as
    // missing, so the number 7 becomes "" and the text "yes" becomes false. A status that is an
    // array instead of an object yields the defaults throughout.
    const std::pair<const char*, json> cases[] = {
        {R"({"current":"registry/app:1.4.0","latest":"1.5.0","updateAvailable":true})",
         {{"available", true}, {"canAutoUpdate", false}, {"currentVersion", "1.4.0"}, {"installMethod", "cloud"},
          {"latestVersion", "1.5.0"}}},
        {"{}", {{"available", false}, {"canAutoUpdate", false}, {"currentVersion", ""}, {"installMethod", "cloud"},
                {"latestVersion", ""}}},
        {R"({"current":7,"latest":"a:b:2.0","updateAvailable":"yes"})",
         {{"available", false}, {"canAutoUpdate", false}, {"currentVersion", ""}, {"installMethod", "cloud"},
          {"latestVersion", "2.0"}}},
        {"[1]", {{"available", false}, {"canAutoUpdate", false}, {"currentVersion", ""}, {"installMethod", "cloud"},
                 {"latestVersion", ""}}},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(cloud_update_check_answer(json::parse(status)), want) << status;
}

TEST_F(UpdateServerModeTest, BothRoutesAskTheCloud) {
    env_.set("ORVO_SERVER_MODE", "");
    link();
    cloud_.enqueue(orvo::test::ScriptedResponse::text(
        200, R"({"current":"registry/app:1.4.0","latest":"1.5.0","updateAvailable":true})", "application/json"));
    EXPECT_EQ(ok_json(get("/update/check")),
              (json{{"available", true}, {"canAutoUpdate", false}, {"currentVersion", "1.4.0"},
                    {"installMethod", "cloud"}, {"latestVersion", "1.5.0"}}));
    // The body of a successful apply has no influence on the answer: an unrelated field still
    // gives "applying" with a pending restart.
    cloud_.enqueue(orvo::test::ScriptedResponse::text(200, R"({"anything":1})", "application/json"));
    EXPECT_EQ(ok_json(post("/update/apply", "")), (json{{"restart", "pending"}, {"status", "applying"}}));
    auto requests = cloud_.requests();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/bots/self/update");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/v1/bots/self/update");
    EXPECT_EQ(requests[1].headers.get("authorization"), std::string("Bearer ") + kToken);

    // A failed cloud call becomes a 500 of the route, and its message joins the operation, the
    // cloud's status line and the cloud's body.
    cloud_.enqueue(orvo::test::ScriptedResponse::text(503, "down"));
    auto failed = post("/update/apply", "");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(body_json(failed)["error"], "bot update apply: OrvoAI returned 503 Service Unavailable: down");

    // The mode is read on every request: without it the desktop path answers.
    env_.unset("ORVO_SERVER_MODE");
    auto desktop = get("/update/check");
    EXPECT_EQ(desktop.status, 503);
    EXPECT_EQ(body_json(desktop)["error"], "no release server configured");
    // Three requests are the check, the apply and the failed apply above. The desktop check added
    // none.
    EXPECT_EQ(cloud_.requests().size(), 3u);
}

TEST_F(UpdateServerModeTest, MissingIdentityOrAccountIsNamedFirst) {
    env_.set("ORVO_SERVER_MODE", "1");
    auto none = get("/update/check");
    EXPECT_EQ(none.status, 409);  // states of the data folder, not faults
    EXPECT_EQ(body_json(none)["error"], "no bot_id configured");
    // Only the identity is added here, so the error moves on to the missing account. That fixes
    // the order of the two checks.
    std::ofstream(home_ / "bot_id") << kBotId << "\n";
    auto no_account = post("/update/apply", "");
    EXPECT_EQ(no_account.status, 409);
    EXPECT_EQ(body_json(no_account)["error"], "not connected to OrvoAI");
    EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

// The background check of server mode: it asks the cloud after its first
// delay and then at every interval, and tells the clients "update_available"
// and "update_ready" with the same status only when the cloud says so.
TEST_F(UpdateServerModeTest, TheBackgroundCheckTellsTheClientsWhatTheCloudSays) {
    env_.set("ORVO_SERVER_MODE", "1");
    link();
    // Two answers are scripted for the same route: the first without an update, the second with
    // one.
    cloud_.script("GET", "/api/v1/bots/self/update",
                  orvo::test::ScriptedResponse::text(200, R"({"updateAvailable":false})", "application/json"));
    cloud_.script("GET", "/api/v1/bots/self/update",
                  orvo::test::ScriptedResponse::text(
                      200, R"({"current":"img:1.4.0","latest":"img:1.5.0","updateAvailable":true})", "application/json"));
    auto hub = std::make_shared<EventHub>();
    // Subscribing has to come before start_updates: the first check is due after 1 ms, and its
    // events could otherwise go out before anyone listens.
    auto rx = hub->subscribe();
    ApiHandlers api;
    auto checker = start_updates({.data_dir = dir_.path(),
                                  .hub = hub,
                                  .store = store_,
                                  .cloud_api_url = cloud_.base_url(),
                                  .cloud_first_check = std::chrono::milliseconds(1),
                                  .cloud_interval = std::chrono::milliseconds(20)},
                                 {.handlers = api});
    ASSERT_NE(checker, nullptr);
    const json status = {{"available", true},
                         {"canAutoUpdate", false},
                         {"currentVersion", "1.4.0"},
                         {"installMethod", "cloud"},
                         {"latestVersion", "1.5.0"}};
    std::vector<std::pair<std::string, json>> told;
    while (told.size() < 2) {
        // The wait is bounded, and anything but an event makes get_if return null. The assertion
        // then ends the test, so the loop cannot spin forever.
        auto item = rx.recv_for(std::chrono::seconds(30));
        auto* e = std::get_if<HubEventPtr>(&item);
        ASSERT_TRUE(e);
        told.emplace_back((*e)->type, (*e)->data.get());
    }
    checker->stop();
    // The first answer said no update: nothing came of it.
    EXPECT_EQ(told, (std::vector<std::pair<std::string, json>>{{"update_available", status}, {"update_ready", status}}));
    for (const auto& [type, data] : told) EXPECT_EQ(orvo::test::frame_issues(type, data), "") << type;
    std::size_t asked = 0;
    for (const auto& r : cloud_.requests()) asked += r.target == "/api/v1/bots/self/update";
    // A lower bound, since the checker goes on asking every 20 ms until it is stopped and may have
    // asked more often than the two answers needed.
    EXPECT_GE(asked, 2u);
}

}  // namespace
}  // namespace orvo::server::test
