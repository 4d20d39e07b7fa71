// Which endpoint and credential a realtime session uses, from the stored
// auth profiles of a migrated database.
#include <gtest/gtest.h>

#include "db/provider_queries.h"
#include "secrets/credential.h"
#include "support/migrated_db.h"
#include "voice/realtime_config.h"
#include "voice/realtime_endpoint.h"

namespace orvo::voice {
namespace {

// GoogleTest builds a new fixture for each test, so each one gets its own directory and database
// copy, and the profiles of one test can't be seen by another.
class RealtimeEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static is initialised once per process, so the first SetUp installs the
        // encryptor and later ones reuse it. It stands ahead of everything that opens the store or
        // saves a key.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("realtime-endpoint-test"));
        (void)keyed;
        test::copy_migrated_db(dir_ / "orvo.db");
        auto s = db::open_store((dir_ / "orvo.db").string());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference store_ without checking it.
        ASSERT_TRUE(s);
        store_ = std::move(*s);
    }
    void profile(std::string_view id, std::string_view provider, std::string_view key, std::int64_t priority = 0,
                 std::optional<std::string_view> base_url = std::nullopt) {
        db::AuthProfileFields f{.id = id, .name = id, .provider = provider, .api_key = key, .base_url = base_url,
                                .priority = priority};
        // ASSERT leaves this helper alone, not the calling test: a failed insert is reported and
        // the test then goes on.
        ASSERT_TRUE(db::create_auth_profile(*store_, f));
    }
    // The gateway base ends in two slashes on purpose; the gateway test expects both to be gone
    // before the path is added.
    std::optional<RealtimeEndpoint> resolve() { return resolve_realtime_endpoint(*store_, "https://ravik.example//"); }

    test::TempDir dir_;
    // Members are destroyed in reverse order, so the fixture lets go of the store before dir_,
    // which holds its database file, is destroyed.
    std::shared_ptr<db::Store> store_;
};

TEST_F(RealtimeEndpointTest, NothingWithoutAKeyOrAnAccount) { EXPECT_FALSE(resolve()); }

// The account is stored first and both priorities are 0, so the xai key has to win by its provider
// and not by being the earlier row.
TEST_F(RealtimeEndpointTest, TheUsersOwnKeyWinsOverTheGateway) {
    profile("acct", "orvoai", "tok");
    profile("x", "xai", "xk1");
    auto e = resolve();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, kVendorRealtimeUrl);
    EXPECT_EQ(e->api_key, "xk1");
}

// The profile with the empty key must be passed over without ending the search, though the two
// priorities differ (9 and 1).
TEST_F(RealtimeEndpointTest, AnEmptyKeyHidesNoOtherProfile) {
    profile("empty", "xai", "", 9);
    profile("keyed", "xai", "xk2", 1);
    auto e = resolve();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->api_key, "xk2");
}

// An xai profile without a key counts as none, so the choice falls to the account token. The url
// comes from the fixture's base: https becomes wss, the slashes are trimmed and /v1/realtime is
// added.
TEST_F(RealtimeEndpointTest, GatewayWithTheAccountToken) {
    profile("empty", "xai", "");
    profile("acct", "orvoai", "tok");
    auto e = resolve();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, "wss://ravik.example/v1/realtime");
    EXPECT_EQ(e->api_key, "tok");
}

// The base url replaces the vendor's address while the profile's key is still what makes it
// eligible. http maps to ws, and the port is kept.
TEST_F(RealtimeEndpointTest, AProfileBaseUrlTakesTheVendorsPlace) {
    profile("x", "xai", "xk1", 0, "http://127.0.0.1:4321");
    auto e = resolve();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, "ws://127.0.0.1:4321/v1/realtime");
}

TEST(RealtimeUrl, FromABaseUrl) {
    struct Case {
        const char* base;
        const char* url;
    };
    // Covers both scheme mappings, any run of trailing slashes, and a base with its own path: /gw/
    // becomes /gw/v1/realtime, so the prefix must not be dropped.
    const Case cases[] = {
        {"https://ravik.example", "wss://ravik.example/v1/realtime"},
        {"https://ravik.example///", "wss://ravik.example/v1/realtime"},
        {"http://127.0.0.1:9", "ws://127.0.0.1:9/v1/realtime"},
        {"https://ravik.example/gw/", "wss://ravik.example/gw/v1/realtime"},
    };
    for (const auto& c : cases) EXPECT_EQ(realtime_url_from_base(c.base), c.url) << c.base;
}

}  // namespace
}  // namespace orvo::voice
