// The cloud link at start-up against a real database and the scripted
// gateway: the credential seed, the token the gateway is dialled with,
// activation, and the auto-connect and watcher with shortened timings.
#include "server/startup/cloud_link.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "comm/token_cache.h"
#include "config/data_dir.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_gateway.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;

// Tests start-up seeding, token choice, activation and the reconnecting watcher against a
// temporary data directory, a copied database and a scripted gateway. `CloudFixture::link` makes a
// new `CloudLink` for each call over one shared manager and store, so connection state and a
// rotated token carry over between calls within a test. Results are read from the frames the
// gateway received, the stored key and the captured log. This initialiser sets up the encryptor
// ahead of the tests, because profiles with keys are stored in their bodies.
const bool keyed = secrets::init_encryptor(secrets::key_from_secret("cloud-link-test-key"));

struct CloudFixture {
    // `ORVO_HOME` is set before the bot id is written, since `write_bot_id` takes no path, and the
    // database is copied into place before it is opened.
    CloudFixture() {
        (void)keyed;
        env.set("ORVO_HOME", dir.path().string());
        env.unset("ORVO_BOT_TOKEN");
        test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        (void)config::write_bot_id("0f0e0d0c-0b0a-4908-8706-050403020100");
        manager = std::make_shared<comm::CommPluginManager>();
        comm::GatewayTimings t;
        t.auth_timeout = 2s;
        register_comm_plugins(*manager, t);
    }
    // The profile has a fixed id, so a test adds one account at most. A failed assertion returns
    // from this helper, not from the test.
    void add_account(const std::string& key) {
        ASSERT_TRUE(db::create_auth_profile(
            *store, {.id = "p1", .name = "OrvoAI", .provider = "orvoai", .api_key = key, .auth_type = "token"}));
    }
    // The gateway address is the fake's; the API address is a fixed local one with no fake behind
    // it, as these tests script the gateway alone.
    CloudLink link(const FakeGateway& gw) {
        config::OrvoAIConfig c;
        c.CommsURL = gw.url();
        c.ApiURL = "http://127.0.0.1:9";
        return {manager, store, c, dir.path()};
    }
    // Reads the key back from the database, so it shows what activation has saved; an active
    // account must exist.
    std::string stored_key() { return db::list_active_auth_profiles(*store, "orvoai")->front().api_key; }

    // First member, so destroyed last, after the fixture has released its store.
    test::TempDir dir;
    test::EnvGuard env;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<comm::CommPluginManager> manager;
};

void put(const std::filesystem::path& p, std::string_view text) { ASSERT_TRUE(core::write_file_atomic(p, text, 0600)); }

// Counts connect frames. The length check guards the read of the type byte, and other traffic is
// ignored.
std::size_t connects(const FakeGateway& gw) {
    std::size_t n = 0;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 1) ++n;
    return n;
}

// Seeding twice must leave one profile, and seeding over damaged metadata must mend it without
// dropping foreign keys.
TEST(CloudLink, SeedMakesTheAccountOnceAndRepairsItsMarker) {
    CloudFixture f;
    // Only the middle section holds data, as unpadded base64url JSON; the outer two are fillers.
    const std::string claims = core::encode_base64url_nopad(R"({"ownerId":"owner-7"})");
    const std::string token = "h." + claims + ".s";
    EXPECT_EQ(token_owner_id(token), "owner-7");
    EXPECT_EQ(token_owner_id("no-dots"), std::nullopt);
    EXPECT_EQ(token_owner_id("a.!!!.c"), std::nullopt);
    f.env.set("ORVO_BOT_TOKEN", token);
    config::Config config;
    seed_cloud_credential(*f.store, config);
    seed_cloud_credential(*f.store, config);
    auto profiles = db::list_active_auth_profiles(*f.store, "orvoai");
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ(profiles->front().api_key, token);
    EXPECT_EQ(profiles->front().auth_type, "token");
    EXPECT_EQ(nlohmann::json::parse(*profiles->front().metadata),
              (nlohmann::json{{"ravik_provider", "true"}, {"owner_id", "owner-7"}}));

    // Removes both markers, so the next seeding has to merge them back in beside "keep".
    ASSERT_TRUE(db::update_auth_profile_metadata(*f.store, profiles->front().id, R"({"keep":"x"})"));
    seed_cloud_credential(*f.store, config);
    auto repaired = db::list_active_auth_profiles(*f.store, "orvoai");
    EXPECT_EQ(nlohmann::json::parse(*repaired->front().metadata),
              (nlohmann::json{{"keep", "x"}, {"ravik_provider", "true"}, {"owner_id", "owner-7"}}));
}

// Without an account there is no token, even with a filled cache. With one, the trimmed cache
// content wins unless it is blank, and then the stored key is used.
TEST(CloudLink, GatewayTokenPrefersARotatedOneFromTheCache) {
    CloudFixture f;
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), std::nullopt);
    ASSERT_TRUE(comm::write_cached_gateway_token(f.dir.path(), "rotated"));
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), std::nullopt);  // no account: none
    f.add_account("stored");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "rotated");
    put(f.dir / "orvoai_token.cache", "stored\n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "stored");
    put(f.dir / "orvoai_token.cache", "  other \n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "other");
    put(f.dir / "orvoai_token.cache", " \n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "stored");
}

TEST(CloudLink, HostName) {
    test::EnvGuard env;
    env.set("COMPUTERNAME", "box.local");
    EXPECT_EQ(local_hostname(), "box");
    env.unset("COMPUTERNAME");
    // Repeated suffixes are all stripped, giving "host", while the upper-case form below is left
    // alone.
    env.set("HOSTNAME", "host.local.local");
    EXPECT_EQ(local_hostname(), "host");
    env.set("HOSTNAME", "host.LOCAL");
    EXPECT_EQ(local_hostname(), "host.LOCAL");
}

// Runs activation without an account, with a refusal, with success and once more while connected.
TEST(CloudLink, ActivationConnectsAndKeepsTheRotatedToken) {
    CloudFixture f;
    FakeGateway gw;
    EXPECT_EQ(activate_orvoai(f.link(gw)).error(), "no OrvoAI credentials");
    f.add_account("stored");
    gw.set_auth_frame(3, R"({"ok":false,"reason":"nope"})");
    EXPECT_EQ(activate_orvoai(f.link(gw)).error(), "connect: auth failed: nope");
    gw.set_auth_ok(R"({"ok":true,"token":"T1"})");
    ASSERT_TRUE(activate_orvoai(f.link(gw)));
    EXPECT_TRUE(f.manager->comm_is_connected());
    EXPECT_EQ(f.manager->active_name(), "orvoai");
    // The gateway handed out "T1" on success, and it has replaced "stored" in the profile.
    EXPECT_EQ(f.stored_key(), "T1");
    ASSERT_TRUE(activate_orvoai(f.link(gw)));  // connected: nothing to do
    // Two dials for four calls: the refusal and the success. The other two ended before a connect
    // frame was sent.
    EXPECT_EQ(connects(gw), 2u);
}

// With no credentials the skip is logged once and the tasks then stay quiet.
TEST(CloudLink, WithoutAnAccountTheWatcherDoesNotSpin) {
    CloudFixture f;
    FakeGateway gw;
    test::LogCapture logs;
    // Waits of at most 400 ms leave room for two or more retries in the one-second sleep, so
    // repeated attempts would show in the count.
    GatewayWatchTimings t{.first_delay = 20ms, .backoff_start = 200ms, .backoff_max = 400ms};
    {
        // Leaving this scope destroys the tasks, so the log no longer grows when it is counted.
        GatewayLinkTasks tasks(f.link(gw), {}, t);
        ASSERT_TRUE(test::eventually([&] {
            return logs.text().find("orvoai: auto-connect skipped: no OrvoAI credentials") != std::string::npos;
        }));
        std::this_thread::sleep_for(1s);
    }
    const auto text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "auto-connect skipped"), 1u);
    EXPECT_EQ(test::LogCapture::count(text, "disconnect notification received"), 0u);
    EXPECT_EQ(connects(gw), 0u);
}

TEST(CloudLink, WatcherReconnectsAfterTheGatewayDropsTheLink) {
    CloudFixture f;
    FakeGateway gw;
    gw.set_auth_ok(R"({"ok":true,"token":"T1"})");
    f.add_account("stored");
    test::LogCapture logs;
    GatewayWatchTimings t{.first_delay = 100ms, .backoff_start = 30s};
    GatewayLinkTasks tasks(f.link(gw), {}, t);
    // A connect frame alone does not prove a finished login, so the manager's state is awaited too
    // before the link is cut.
    ASSERT_TRUE(test::eventually([&] { return connects(gw) == 1 && f.manager->comm_is_connected(); }));
    gw.close_current();
    // The reconnect line is logged after the second frame arrives; waiting for both avoids reading
    // the log too early.
    ASSERT_TRUE(test::eventually([&] {
        return connects(gw) == 2 && logs.text().find("orvoai: reconnected to gateway") != std::string::npos;
    }));
    EXPECT_TRUE(f.manager->comm_is_connected());
    const auto text = logs.text();
    EXPECT_NE(text.find("orvoai: connected to gateway"), std::string::npos);
    EXPECT_NE(text.find("orvoai: disconnect notification received, will reconnect"), std::string::npos);
    EXPECT_NE(text.find("orvoai: reconnected to gateway"), std::string::npos);
    std::vector<std::string> tokens;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 1)
            tokens.push_back(nlohmann::json::parse(FakeGateway::payload_of(r.data))["token"]);
    // The first dial uses the stored key and the second the token rotated in by the first answer.
    EXPECT_EQ(tokens, (std::vector<std::string>{"stored", "T1"}));
    tasks.stop();
}

}  // namespace
}  // namespace orvo::server
