// The cloud link at start-up against a real database and the scripted
// gateway: the credential seed, the token the gateway is dialled with,
// activation, and the auto-connect and watcher with shortened timings.
#include "server/cloud_account/cloud_link.h"
#include "server/cloud_account/connect_code.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "comm/cloud/oauth_refresh.h"
#include "comm/comm_plugin_manager.h"
#include "comm/gateway/token_cache.h"
#include "config/data_dir.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"
#include "support/frame_schema.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;

// Exercises the cloud link functions with a temporary data directory, a copied database and a
// scripted gateway, and in the refresh and redeem tests a scripted cloud as well.
// `CloudFixture::link` builds a fresh `CloudLink` per call, but those links share the fixture's
// manager and store, so a later activation sees the connection and token left by an earlier one.
// Tests then judge the outcome from three sides: the frames the gateway received, the stored
// profile, and the events or log text. The encryptor is set up by this initialiser, which precedes
// the test registrations in the same source, so it is ready before a test body stores a key.
const bool keyed = secrets::init_encryptor(secrets::key_from_secret("cloud-link-test-key"));

struct CloudFixture {
    // The order matters: `ORVO_HOME` must point at the temporary directory before `write_bot_id`,
    // which takes no path, and the database file must be copied before it is opened.
    CloudFixture() {
        (void)keyed;
        env.set("ORVO_HOME", dir.path().string());
        // A token set in the developer's own environment would otherwise be picked up by
        // `seed_cloud_credential`.
        env.unset("ORVO_BOT_TOKEN");
        test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        (void)config::write_bot_id("0f0e0d0c-0b0a-4908-8706-050403020100");
        manager = std::make_shared<comm::CommPluginManager>();
        comm::GatewayTimings t;
        // Keeps a test from waiting long when an authentication answer does not come.
        t.auth_timeout = 2s;
        register_comm_plugins(*manager, t);
    }
    // `ASSERT_TRUE` leaves this helper but not the calling test. The profile id is fixed at "p1",
    // here and in `add_oauth_account`, so a test uses one of the two helpers, once.
    void add_account(const std::string& key) {
        ASSERT_TRUE(db::create_auth_profile(
            *store, {.id = "p1", .name = "OrvoAI", .provider = "orvoai", .api_key = key, .auth_type = "token"}));
    }
    // The callbacks capture `this`, so the fixture must outlive the link and the tasks built from
    // it; tests declare the fixture first for that reason. The default API address is the one
    // `CloudDownIsAFailureNotAHang` expects to fail, so a test that needs the cloud passes the
    // fake server's URL.
    CloudLink link(const FakeGateway& gw, std::string api_url = "http://127.0.0.1:9") {
        config::OrvoAIConfig c;
        c.CommsURL = gw.url();
        c.ApiURL = std::move(api_url);
        CloudLink l{manager, store, c, dir.path()};
        // The watcher tasks may raise events away from the test's thread, hence the lock here and
        // in `seen_events`.
        l.events = [this](std::string type, nlohmann::json data) {
            std::lock_guard lk(mu);
            events.push_back({{"type", type}, {"data", data}});
        };
        l.post_connect = [this] { ++post_connects; };
        return l;
    }
    // The metadata is stored as the raw text given, which lets tests try a missing, empty or oddly
    // typed refresh token.
    void add_oauth_account(const std::string& key, const std::string& metadata) {
        ASSERT_TRUE(db::create_auth_profile(*store, {.id = "p1",
                                                     .name = "OrvoAI",
                                                     .provider = "orvoai",
                                                     .api_key = key,
                                                     .auth_type = "oauth",
                                                     .metadata = metadata}));
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<nlohmann::json> seen_events() {
        std::lock_guard lk(mu);
        return events;
    }
    // Reads the database anew and takes the first active profile, so a profile with metadata must
    // exist before the call.
    nlohmann::json stored_metadata() {
        return nlohmann::json::parse(*db::list_active_auth_profiles(*store, "orvoai")->front().metadata);
    }
    std::string stored_key() { return db::list_active_auth_profiles(*store, "orvoai")->front().api_key; }

    // Declared first and therefore destroyed last: the fixture lets go of its store and manager
    // before the directory holding the database is removed.
    test::TempDir dir;
    test::EnvGuard env;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<comm::CommPluginManager> manager;
    std::mutex mu;
    std::vector<nlohmann::json> events;
    std::atomic<int> post_connects{0};
};

// Lists the tokens of the connect frames in order of arrival, which shows both how often the
// gateway was dialled and with what. The size test comes before the type byte is read and the
// payload is parsed, so short or text frames are skipped instead of breaking the JSON parse.
std::vector<std::string> connect_tokens(const FakeGateway& gw) {
    std::vector<std::string> tokens;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 1)
            tokens.push_back(nlohmann::json::parse(FakeGateway::payload_of(r.data))["token"]);
    return tokens;
}

// One constant serves the schema check and the event comparisons, so what activation is expected
// to announce is also what gets validated against the schema.
const nlohmann::json kSettingsUpdated{{"type", "settings_updated"}, {"data", {{"commEnabled", true}}}};

TEST(CloudLinkFrames, TheSettingsAnnouncementFitsItsSchema) {
    EXPECT_EQ(orvo::test::frame_issues(kSettingsUpdated), "");
}

// Writes the text as given, so the token tests can place stray spaces and newlines in the cache
// file.
void put(const std::filesystem::path& p, std::string_view text) { ASSERT_TRUE(core::write_file_atomic(p, text, 0600)); }

// Applies the same filter as `connect_tokens` but leaves the payload unparsed, so it can be polled
// cheaply.
std::size_t connects(const FakeGateway& gw) {
    std::size_t n = 0;
    for (const auto& r : gw.received())
        if (r.binary && r.data.size() >= 47 && r.data[1] == 1) ++n;
    return n;
}

// Seeding must be repeatable: it runs at start-up, so a second run may neither add a profile nor
// lose metadata that others wrote.
TEST(CloudLink, SeedMakesTheAccountOnceAndRepairsItsMarker) {
    CloudFixture f;
    // The owner id sits in the middle section as unpadded base64url JSON. The outer sections "h"
    // and "s" are fillers, and "owner-7" is still found.
    const std::string claims = core::encode_base64url_nopad(R"({"ownerId":"owner-7"})");
    const std::string token = "h." + claims + ".s";
    EXPECT_EQ(token_owner_id(token), "owner-7");
    EXPECT_EQ(token_owner_id("no-dots"), std::nullopt);
    // Two dots are present here, but "!!!" is not base64url, so decoding gives no owner id rather
    // than an error.
    EXPECT_EQ(token_owner_id("a.!!!.c"), std::nullopt);
    f.env.set("ORVO_BOT_TOKEN", token);
    config::Config config;
    seed_cloud_credential(*f.store, config);
    // The second call finds the account already there; the size check below would see 2 if it
    // inserted again.
    seed_cloud_credential(*f.store, config);
    auto profiles = db::list_active_auth_profiles(*f.store, "orvoai");
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ(profiles->front().api_key, token);
    EXPECT_EQ(profiles->front().auth_type, "token");
    EXPECT_EQ(nlohmann::json::parse(*profiles->front().metadata),
              (nlohmann::json{{"ravik_provider", "true"}, {"owner_id", "owner-7"}}));

    // Wipes both markers and leaves a foreign key. The next seeding has to merge: "keep" survives
    // while `ravik_provider` and `owner_id` come back.
    ASSERT_TRUE(db::update_auth_profile_metadata(*f.store, profiles->front().id, R"({"keep":"x"})"));
    seed_cloud_credential(*f.store, config);
    auto repaired = db::list_active_auth_profiles(*f.store, "orvoai");
    EXPECT_EQ(nlohmann::json::parse(*repaired->front().metadata),
              (nlohmann::json{{"keep", "x"}, {"ravik_provider", "true"}, {"owner_id", "owner-7"}}));
}

// Walks through the precedence: an account must exist at all, then a non-blank cached token wins,
// then the profile's own key is used.
TEST(CloudLink, GatewayTokenPrefersARotatedOneFromTheCache) {
    CloudFixture f;
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), std::nullopt);
    ASSERT_TRUE(comm::write_cached_gateway_token(f.dir.path(), "rotated"));
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), std::nullopt);  // no account: none
    f.add_account("stored");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "rotated");
    // The newline is trimmed, so the result equals the stored key exactly.
    put(f.dir / "orvoai_token.cache", "stored\n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "stored");
    // Trimming works on both ends, and a hand-written cache value still beats the stored key: "
    // other \n" gives "other".
    put(f.dir / "orvoai_token.cache", "  other \n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "other");
    // A cache that is blank after trimming counts as absent, so an empty token is never returned
    // here; the stored key is.
    put(f.dir / "orvoai_token.cache", " \n");
    EXPECT_EQ(load_cached_gateway_token(*f.store, f.dir.path()), "stored");
}

// The gateway's tasks start only with the OrvoAI section enabled and a
// transport manager to connect.
TEST(CloudLink, TheGatewayLinkStartsOnlyWhenEnabledWithATransportManager) {
    // The two halves each leave out one condition: this link has a manager but is disabled, the
    // next is enabled but has no manager. A null result means no tasks were started.
    CloudLink disabled{.manager = std::make_shared<comm::CommPluginManager>()};
    disabled.orvoai.Enabled = "false";
    EXPECT_EQ(start_gateway_link(disabled, {}), nullptr);
    CloudLink no_manager;
    no_manager.orvoai.Enabled = "true";
    EXPECT_EQ(start_gateway_link(no_manager, {}), nullptr);
}

// The name is taken from `COMPUTERNAME` here, and from `HOSTNAME` once that is unset.
TEST(CloudLink, HostName) {
    test::EnvGuard env;
    env.set("COMPUTERNAME", "box.local");
    EXPECT_EQ(local_hostname(), "box");
    env.unset("COMPUTERNAME");
    // The suffix is removed repeatedly, not just once: "host.local.local" becomes "host".
    env.set("HOSTNAME", "host.local.local");
    EXPECT_EQ(local_hostname(), "host");
    // The suffix match is case-sensitive, so an upper-case ending stays.
    env.set("HOSTNAME", "host.LOCAL");
    EXPECT_EQ(local_hostname(), "host.LOCAL");
}

// Four activations in a row on one manager: no account, a refused token, success, and a call while
// already connected.
TEST(CloudLink, ActivationConnectsAndKeepsTheRotatedToken) {
    CloudFixture f;
    FakeGateway gw;
    EXPECT_EQ(activate_orvoai(f.link(gw)).error(), "no OrvoAI credentials");
    f.add_account("stored");
    // This account has no refresh token, so the refusal cannot be cured and the error gains
    // "(refresh failed)" after the gateway's reason.
    gw.set_auth_frame(3, R"({"ok":false,"reason":"nope"})");
    EXPECT_EQ(activate_orvoai(f.link(gw)).error(), "connect: auth failed: nope (refresh failed)");
    gw.set_auth_ok(R"({"ok":true,"token":"T1"})");
    ASSERT_TRUE(activate_orvoai(f.link(gw)));
    EXPECT_TRUE(f.manager->comm_is_connected());
    EXPECT_EQ(f.manager->active_name(), "orvoai");
    // The token in the gateway's answer replaces the stored key, so the next dial uses "T1"
    // instead of "stored".
    EXPECT_EQ(f.stored_key(), "T1");
    ASSERT_TRUE(activate_orvoai(f.link(gw)));  // connected: nothing to do
    // Of the four calls, the refused one and the successful one reached the gateway. The call
    // without credentials and the call while connected sent no connect frame.
    EXPECT_EQ(connects(gw), 2u);
    // One announcement for four calls: failures and the idle repeat must stay silent.
    EXPECT_EQ(f.seen_events(), (std::vector<nlohmann::json>{kSettingsUpdated}));
    // Polled rather than read at once, which allows the hook to run after activation has returned.
    EXPECT_TRUE(test::eventually([&] { return f.post_connects == 1; }));
}

// The whole recovery path: the gateway refuses the stored token, the cloud trades the refresh
// token for a new one, and the gateway is dialled a second time with it.
TEST(CloudLink, RefusedTokenIsRenewedOnceWithTheRefreshToken) {
    CloudFixture f;
    FakeGateway gw;
    test::FakeCloudServer cloud("unused");
    f.add_oauth_account("stale", R"({"refresh_token":"r1","owner_id":"o1"})");
    // The refusal is tied to the token "stale", so the second dial with "fresh" gets the gateway's
    // normal acceptance.
    gw.refuse_token("stale", R"({"ok":false,"reason":"stale token"})");
    cloud.script("POST", "/oauth/token",
                 test::ScriptedResponse::text(200, R"({"access_token":"fresh","expires_in":3600})",
                                              "application/json"));
    ASSERT_TRUE(activate_orvoai(f.link(gw, cloud.base_url())));
    // Exactly two dials in this order; a third entry would mean the renewal was repeated.
    EXPECT_EQ(connect_tokens(gw), (std::vector<std::string>{"stale", "fresh"}));
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/oauth/token");
    EXPECT_EQ(reqs[0].body, R"({"client_id":"qpss_paoj_hpofhxz","grant_type":"refresh_token","refresh_token":"r1"})");
    // The refresh token in the body is what proves the account, so the refused access token must
    // not travel along as a header.
    EXPECT_FALSE(reqs[0].headers.get("authorization"));
    EXPECT_EQ(f.stored_key(), "fresh");
    // The answer carried no new refresh token, so "r1" has to be kept or the next renewal would be
    // impossible. The lifetime in the answer is not added to the metadata.
    EXPECT_EQ(f.stored_metadata(), (nlohmann::json{{"refresh_token", "r1"}, {"owner_id", "o1"}}));
    EXPECT_EQ(f.seen_events(), (std::vector<nlohmann::json>{kSettingsUpdated}));
}

// Table of ways a renewal can fail. The error always keeps the gateway's original reason, and its
// wording tells a failed refresh from a second refusal after a good one.
TEST(CloudLink, RefreshFailuresEndInTheirTexts) {
    struct Case {
        const char* name;
        const char* metadata;
        int status;
        const char* answer;
        // Makes the gateway refuse the renewed token too, which leads to the "connect after
        // refresh" error.
        bool refuse_fresh;
        const char* api;  // "" for the fake cloud
        // Counts what reached the fake cloud; zero means the refresh was given up before asking
        // it.
        std::size_t requests;
        const char* error;
    };
    // The first three rows stop before a request. The third is the subtle one: "r1" is a usable
    // refresh token, yet the numeric value beside it makes the metadata unusable for the refresh.
    // The plain http row shows that a refresh token is not sent unencrypted to a host other than
    // the local one.
    const Case cases[] = {
        {"no refresh token", R"({"owner_id":"o"})", 200, "", false, "", 0,
         "connect: auth failed: stale token (refresh failed)"},
        {"empty refresh token", R"({"refresh_token":""})", 200, "", false, "", 0,
         "connect: auth failed: stale token (refresh failed)"},
        {"metadata with a number", R"({"refresh_token":"r1","n":1})", 200, "", false, "", 0,
         "connect: auth failed: stale token (refresh failed)"},
        {"refused by the cloud", R"({"refresh_token":"rt-secret-77"})", 400, R"({"error":"invalid_grant"})", false, "", 1,
         "connect: auth failed: stale token (refresh failed)"},
        {"answer without a token", R"({"refresh_token":"r1"})", 200, R"({"token_type":"bearer"})", false, "", 1,
         "connect: auth failed: stale token (refresh failed)"},
        {"plain http elsewhere", R"({"refresh_token":"r1"})", 200, "", false, "http://192.0.2.1:9", 0,
         "connect: auth failed: stale token (refresh failed)"},
        {"refused again", R"({"refresh_token":"r1"})", 200, R"({"access_token":"fresh","refresh_token":"r2"})", true,
         "", 1, "connect after refresh: auth failed: stale token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFixture f;
        FakeGateway gw;
        test::FakeCloudServer cloud("unused");
        // Must exist before the activation so that the refresh warning is captured.
        test::LogCapture logs;
        f.add_oauth_account("stale", c.metadata);
        gw.refuse_token("stale", R"({"ok":false,"reason":"stale token"})");
        if (c.refuse_fresh) gw.refuse_token("fresh", R"({"ok":false,"reason":"stale token"})");
        cloud.script("POST", "/oauth/token", test::ScriptedResponse::text(c.status, c.answer, "application/json"));
        auto r = activate_orvoai(f.link(gw, *c.api ? c.api : cloud.base_url()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(cloud.requests().size(), c.requests);
        // No row ends connected, so neither the announcement nor the post-connect hook may fire.
        EXPECT_TRUE(f.seen_events().empty());
        EXPECT_EQ(f.post_connects, 0);
        // The renewed pair is stored before the second dial. Were it saved only after a successful
        // connect, "r2" would be lost here and the profile would be left with the replaced "r1".
        if (c.refuse_fresh) {
            EXPECT_EQ(f.stored_key(), "fresh");  // the renewed token stays
            EXPECT_EQ(f.stored_metadata()["refresh_token"], "r2");
        } else {
            EXPECT_EQ(f.stored_key(), "stale");
        }
        // Just one row answers 400. Its distinctive refresh token makes the search for leaked text
        // meaningful, while the cloud's own error code is expected in the log.
        if (c.status == 400) {
            const auto text = logs.text();
            EXPECT_NE(text.find("OAuth refresh failed"), std::string::npos);
            EXPECT_NE(text.find("invalid_grant"), std::string::npos);
            EXPECT_EQ(text.find("rt-secret-77"), std::string::npos);  // the request is never logged
        }
    }
}

// Calls the refresh directly, without a gateway dial, so that two callers can report the same
// refused token together.
TEST(CloudLink, ConcurrentRefusalsRefreshOnce) {
    CloudFixture f;
    FakeGateway gw;
    test::FakeCloudServer cloud("unused");
    f.add_oauth_account("stale", R"({"refresh_token":"r1"})");
    gw.refuse_token("stale", R"({"ok":false,"reason":"stale token"})");
    cloud.script("POST", "/oauth/token",
                 test::ScriptedResponse::text(200, R"({"access_token":"fresh"})", "application/json"));
    // Two refusals of the same token at once: one request, both get the new token.
    std::optional<std::string> a, b;
    // Each thread writes its own result, and both are read after the joins, so they need no lock.
    std::thread t1([&] { a = comm::refresh_orvoai_token(*f.store, cloud.base_url(), "stale"); });
    std::thread t2([&] { b = comm::refresh_orvoai_token(*f.store, cloud.base_url(), "stale"); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, "fresh");
    EXPECT_EQ(b, "fresh");
    // This holds for any interleaving: even if one thread finishes before the other starts, the
    // later caller must get "fresh" from what was already renewed and send nothing.
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST(CloudLink, WithoutAnAccountTheWatcherDoesNotSpin) {
    CloudFixture f;
    FakeGateway gw;
    test::LogCapture logs;
    // With waits of 200 to 400 ms, the one-second sleep below has room for at least two retries,
    // so a watcher that kept trying would log the skip more than once.
    GatewayWatchTimings t{.first_delay = 20ms, .backoff_start = 200ms, .backoff_max = 400ms};
    {
        // The inner scope ends the tasks before the log is read, so the counts below are final.
        GatewayLinkTasks tasks(f.link(gw), {}, t);
        ASSERT_TRUE(test::eventually([&] {
            return logs.text().find("orvoai: auto-connect skipped: no OrvoAI credentials") != std::string::npos;
        }));
        std::this_thread::sleep_for(1s);
    }
    const auto text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, "auto-connect skipped"), 1u);
    // A link that never came up must not be taken for one that was lost.
    EXPECT_EQ(test::LogCapture::count(text, "disconnect notification received"), 0u);
    EXPECT_EQ(connects(gw), 0u);
}

// The gateway closes a working connection, and the watcher has to notice and dial again by itself.
TEST(CloudLink, WatcherReconnectsAfterTheGatewayDropsTheLink) {
    CloudFixture f;
    FakeGateway gw;
    gw.set_auth_ok(R"({"ok":true,"token":"T1"})");
    f.add_account("stored");
    test::LogCapture logs;
    // The backoff is far longer than the first delay, so a redial that waited it out would come
    // much later than one prompted by the disconnect.
    GatewayWatchTimings t{.first_delay = 100ms, .backoff_start = 30s};
    GatewayLinkTasks tasks(f.link(gw), {}, t);
    // The connect frame arrives before authentication is finished, so the test also waits for the
    // manager to report the link as up; only then is closing it a real disconnect.
    ASSERT_TRUE(test::eventually([&] { return connects(gw) == 1 && f.manager->comm_is_connected(); }));
    gw.close_current();
    // Waits for the log line as well, because the second connect frame is seen before the
    // reconnect has completed.
    ASSERT_TRUE(test::eventually([&] {
        return connects(gw) == 2 && logs.text().find("orvoai: reconnected to gateway") != std::string::npos;
    }));
    EXPECT_TRUE(f.manager->comm_is_connected());
    const auto text = logs.text();
    EXPECT_NE(text.find("orvoai: connected to gateway"), std::string::npos);
    EXPECT_NE(text.find("orvoai: disconnect notification received, will reconnect"), std::string::npos);
    EXPECT_NE(text.find("orvoai: reconnected to gateway"), std::string::npos);
    // The redial uses "T1", handed out during the first connect, and not the token the watcher
    // started with.
    EXPECT_EQ(connect_tokens(gw), (std::vector<std::string>{"stored", "T1"}));
    tasks.stop();
}

// Builds a complete redeem answer. The owner id is derived from the email, so two accounts in one
// test differ in both; `RefusalsStoreNothing` removes a field from it to make decoding fail.
nlohmann::json redeem_answer(const std::string& token, const std::string& email) {
    return {{"id", "owner-" + email},       {"name", "Bot"},
            {"slug", "bot"},                {"purpose", "desktop"},
            {"visibility", "private"},      {"connectionToken", token},
            {"ownerEmail", email},          {"ownerDisplayName", "Ada"}};
}

// Follows one code from redemption to a live link: bot id file, request, stored profile, then the
// dial.
TEST(ConnectCode, RedeemsStoresTheAccountAndConnects) {
    CloudFixture f;
    FakeGateway gw;
    test::FakeCloudServer cloud("unused");
    // The fixture wrote a bot id, so it is removed to make the redemption create one.
    std::filesystem::remove(f.dir / "bot_id");
    cloud.script("POST", "/api/v1/bots/connect/redeem",
                 test::ScriptedResponse::text(200, redeem_answer("T-1", "ada@example.com").dump(), "application/json"));
    auto bot = redeem_connect_code(f.link(gw, cloud.base_url()), "ORVO-AB12-CD34");
    ASSERT_TRUE(bot) << bot.error();
    EXPECT_EQ(config::read_bot_id(), *bot);
    // The file ends up readable by its owner and writable by nobody; the mask leaves just the
    // permission bits to compare.
    EXPECT_EQ(std::filesystem::status(f.dir / "bot_id").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read);
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The id sent to the cloud is the one returned and the one in the file. If they differed, the
    // account would be tied to another bot.
    EXPECT_EQ(reqs[0].body, R"({"code":"ORVO-AB12-CD34","name":"orvo-rs","purpose":"desktop","botId":")" + *bot +
                                R"("})");
    // No account exists yet; the code in the body is the sole credential.
    EXPECT_FALSE(reqs[0].headers.get("authorization"));

    auto profiles = db::list_active_auth_profiles(*f.store, "orvoai");
    ASSERT_EQ(profiles->size(), 1u);
    const auto& p = profiles->front();
    EXPECT_EQ(p.name, "ada@example.com");
    EXPECT_EQ(p.auth_type, "oauth");
    EXPECT_EQ(p.api_key, "T-1");
    EXPECT_EQ(p.base_url, cloud.base_url());
    // The answer has no refresh token, so an empty one is stored, which the refresh treats like a
    // missing one. With no earlier account, the new one gets the `ravik_provider` marker.
    EXPECT_EQ(nlohmann::json::parse(*p.metadata), (nlohmann::json{{"owner_id", "owner-ada@example.com"},
                                                                  {"email", "ada@example.com"},
                                                                  {"display_name", "Ada"},
                                                                  {"refresh_token", ""},
                                                                  {"ravik_provider", "true"}}));
    EXPECT_TRUE(f.manager->comm_is_connected());
    EXPECT_EQ(connect_tokens(gw), (std::vector<std::string>{"T-1"}));
    EXPECT_EQ(f.seen_events(), (std::vector<nlohmann::json>{kSettingsUpdated}));
}

// Replacing an account has to clear three leftovers: the old profiles, the cached token and the
// open connection.
TEST(ConnectCode, ASecondAccountReplacesTheFirstAndItsLink) {
    CloudFixture f;
    FakeGateway gw;
    test::FakeCloudServer cloud("unused");
    f.add_account("old-token");
    // A second profile, marked "false", shows that the redemption removes the other "orvoai"
    // profiles too, not just the one in use.
    ASSERT_TRUE(db::create_auth_profile(
        *f.store, {.id = "p2", .name = "Other", .provider = "orvoai", .api_key = "other", .auth_type = "token",
                   .metadata = R"({"ravik_provider":"false"})"}));
    // Brings up a real link first. Activation does nothing while connected, so the redemption must
    // drop this link or the new token would not be dialled.
    ASSERT_TRUE(activate_orvoai(f.link(gw, cloud.base_url())));
    // A cached token wins over the stored key, so if this file survived, the next dial would use
    // the old account's token.
    ASSERT_TRUE(comm::write_cached_gateway_token(f.dir.path(), "rotated-old"));
    cloud.script("POST", "/api/v1/bots/connect/redeem",
                 test::ScriptedResponse::text(200, redeem_answer("T-2", "bob@example.com").dump(), "application/json"));
    ASSERT_TRUE(redeem_connect_code(f.link(gw, cloud.base_url()), "ORVO-ZZ99-YY88"));
    auto profiles = db::list_active_auth_profiles(*f.store, "orvoai");
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ(profiles->front().name, "bob@example.com");
    EXPECT_EQ(profiles->front().api_key, "T-2");
    // Unlike a first account, this one gets no marker when an earlier profile carried "false".
    EXPECT_FALSE(nlohmann::json::parse(*profiles->front().metadata).contains("ravik_provider"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "orvoai_token.cache"));
    // "rotated-old" is absent, so the cached token was not used for the new account.
    EXPECT_EQ(connect_tokens(gw), (std::vector<std::string>{"old-token", "T-2"}));
    EXPECT_TRUE(f.manager->comm_is_connected());
}

// A failed redemption must leave no profile behind and must not dial the gateway.
TEST(ConnectCode, RefusalsStoreNothing) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // With one expected field gone, a 200 answer still counts as a failure to decode.
    auto missing = redeem_answer("T", "a@b.c");
    missing.erase("ownerDisplayName");
    const Case cases[] = {
        {401, "bad code", "redeem failed: OrvoAI returned 401 Unauthorized: bad code"},
        {200, missing.dump(), "redeem failed: decode response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CloudFixture f;
        FakeGateway gw;
        test::FakeCloudServer cloud("unused");
        cloud.script("POST", "/api/v1/bots/connect/redeem", test::ScriptedResponse::text(c.status, c.body));
        auto r = redeem_connect_code(f.link(gw, cloud.base_url()), "ORVO-AB12-CD34");
        ASSERT_FALSE(r);
        // Compared by prefix because the decode error goes on with the parser's own detail.
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_TRUE(db::list_active_auth_profiles(*f.store, "orvoai")->empty());
        EXPECT_EQ(connects(gw), 0u);
    }
}

// Nothing answers at this address, so the call has to return an error by itself. The text after
// the prefix comes from the transport and is left unchecked.
TEST(ConnectCode, CloudDownIsAFailureNotAHang) {
    CloudFixture f;
    FakeGateway gw;
    auto r = redeem_connect_code(f.link(gw, "http://127.0.0.1:9"), "ORVO-AB12-CD34");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("redeem failed: request failed: ")) << r.error();
}

}  // namespace
}  // namespace orvo::server
