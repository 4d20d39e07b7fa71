// GET /agent/handle-available over a real server and a real migrated
// database against the fake OrvoAI cloud on loopback: the handle and the bot
// id reach the cloud percent-encoded, the cloud's answer is passed on, and a
// missing bot identity or account is named before anything is sent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "db/provider_queries.h"
#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/sessions/handle_handlers.h"
#include "support/fake_cloud_server.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

constexpr const char* kBotId = "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10";
constexpr const char* kToken = "handle-token-3d2a";

class HandleRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("handle-routes-test-key"));
        (void)keyed;
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        register_handle_handlers(store_, cloud_.base_url(), parts_.api);
        serve();
    }
    void connect_account() {
        db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = kToken};
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    void write_bot_id() { std::ofstream(home_ / "bot_id") << kBotId << "\n"; }
    orvo::test::FakeCloudServer cloud_{kToken};
};

TEST_F(HandleRoutesTest, AsksTheCloudWithTheHandleEncoded) {
    write_bot_id();
    connect_account();
    cloud_.enqueue(orvo::test::ScriptedResponse::text(200, R"({"available":false,"reason":"taken"})", "application/json"));
    EXPECT_EQ(ok_json(get("/agent/handle-available?handle=my+shop%26co")), json({{"available", false}}));
    const auto requests = cloud_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target,
              std::string("/api/v1/agents/handle-available?handle=my%20shop%26co&botId=") + kBotId);
    EXPECT_EQ(requests.back().headers.get("authorization"), std::string("Bearer ") + kToken);

    cloud_.enqueue(orvo::test::ScriptedResponse::text(200, R"({"free":true})", "application/json"));
    const auto bad = get("/agent/handle-available?handle=x");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(body_json(bad)["error"], "decode response: missing field `available`");
    EXPECT_EQ(get("/agent/handle-available").status, 400);
}

TEST_F(HandleRoutesTest, MissingIdentityOrAccountIsNamed) {
    const auto none = get("/agent/handle-available?handle=x");
    EXPECT_EQ(none.status, 409);  // states of the data folder, not faults
    EXPECT_EQ(body_json(none)["error"], "no bot_id configured");
    write_bot_id();
    const auto no_account = get("/agent/handle-available?handle=x");
    EXPECT_EQ(no_account.status, 409);
    EXPECT_EQ(body_json(no_account)["error"], "not connected to OrvoAI");
    EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace orvo::server::test
