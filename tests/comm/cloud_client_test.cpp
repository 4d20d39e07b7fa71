// The cloud client of the tools and the marketplace's review calls, against
// a real SQLite store, a real data directory and a fake OrvoAI API on a
// loopback port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/review_records.h"
#include "comm/marketplace/skill_reviews.h"
#include "db/provider_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::comm {
namespace {

using nlohmann::json;
using test::ScriptedResponse;

// Checks how a cloud client is built from stored state and how the review calls behave over HTTP.
// A bot_id file in the data directory and an auth profile in SQLite together yield a client; when
// either is absent the builders return an error, whose text is compared. The client then talks to
// a fake server on loopback, which records requests and replies on its own or with an answer the
// test has queued. Results are read from the returned value, the recorded requests and the
// captured log. Bot id and profile must be in place before a builder is called.
constexpr const char* kBotId = "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10";
constexpr const char* kToken = "cloud-token-8c1f";

// A complete review object. Callers vary the id, rating and body, while the other members hold
// fixed filler, so a decode failure in a test comes from what that test changed.
json review(std::string id, int rating, std::string body) {
    return {{"id", std::move(id)}, {"targetId", "t"},       {"targetType", "skill"},
            {"rating", rating},    {"body", std::move(body)}, {"userId", "u"},
            {"botId", "b"},        {"reviewerType", "user"}, {"reviewerName", "Ana"},
            {"reviewerSlug", "ana"}, {"createdAt", "c"},     {"updatedAt", "u"}};
}

// One self-contained installation: its own directory, database and server. Members are destroyed
// in reverse order, so the server and this store reference go before the directory that holds the
// database file.
struct CloudWorld {
    test::TempDir dir;
    test::EnvGuard env;
    std::shared_ptr<db::Store> store;
    test::FakeCloudServer cloud{kToken};

    CloudWorld() {
        // A function-local static runs its initializer once per process, so the key is set by the
        // first world built and stays the same for later ones. It comes before any profile with an
        // API key is added.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("cloud-client-test-key"));
        (void)keyed;
        // The builders receive a store and a URL but no directory, so they find the bot_id file
        // through the environment. ORVO_DATA_DIR is cleared so that a value inherited from the
        // shell cannot point them elsewhere.
        env.set("ORVO_HOME", dir.path().string());
        env.unset("ORVO_DATA_DIR");
        test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        EXPECT_TRUE(s);
        if (s) store = *s;
    }
    // The file ends in a newline, yet the client's bot_id() is later compared with the bare id, so
    // the reader has to strip it.
    void write_bot_id(const std::string& id) { dir.write("bot_id", id + "\n"); }
    void add_profile(const std::string& provider, const std::string& key) {
        // The counter is static and thus shared by all worlds: ids run p1, p2 and so on through
        // the process and do not repeat within one store.
        static int n = 0;
        const std::string id = "p" + std::to_string(++n);
        db::AuthProfileFields f{.id = id, .name = id, .provider = provider, .api_key = key};
        auto created = db::create_auth_profile(*store, f);
        // A fatal assertion returns from this helper only; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(created) << created.error().to_string();
    }
    // Puts both halves of the link in place and then builds the client. It returns null after a
    // recorded failure, which is why callers assert on the pointer before they use it.
    std::shared_ptr<CloudClient> connected() {
        write_bot_id(kBotId);
        add_profile("orvoai", kToken);
        auto c = cloud_client_for_tools(*store, cloud.base_url());
        EXPECT_TRUE(c) << c.error();
        return c ? *c : nullptr;
    }
};

// Inheriting the world gives TEST_F bodies its members directly, while CloudWorld stays usable as
// a plain object wherever a test needs several of them.
struct CloudFixture : ::testing::Test, CloudWorld {};

TEST_F(CloudFixture, ConnectionFailuresHaveTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(CloudWorld&)> setup;
        std::string error;  // the whole text, or its start when it ends in ": "
    };
    const std::vector<Case> cases = {
        {"no bot id file", [](CloudWorld& f) { f.add_profile("orvoai", kToken); },
         "no bot_id configured — connect to OrvoAI first"},
        {"bot id of the wrong length", [](CloudWorld& f) {
             // Five characters against the 36 of kBotId. An id of the wrong length gives the same
             // text as no file at all.
             f.write_bot_id("short");
             f.add_profile("orvoai", kToken);
         }, "no bot_id configured — connect to OrvoAI first"},
        {"no profile", [](CloudWorld& f) { f.write_bot_id(kBotId); },
         "not connected to OrvoAI — redeem a ORVO code first"},
        {"another provider's profile", [](CloudWorld& f) {
             f.write_bot_id(kBotId);
             // A profile does exist here, so this shows that the lookup goes by provider and not
             // by whether the table has rows.
             f.add_profile("openai", "sk-other");
         }, "not connected to OrvoAI — redeem a ORVO code first"},
        {"profiles unreadable", [](CloudWorld& f) {
             f.write_bot_id(kBotId);
             auto conn = db::get_conn(*f.store);
             ASSERT_TRUE(conn);
             // Dropping the table makes the query itself fail, which must read differently from a
             // query that finds no profile. The rest of the message comes from the failure, so the
             // case lists just its start.
             ASSERT_TRUE((*conn)->exec_batch("DROP TABLE auth_profiles"));
         }, "failed to query auth profiles: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case: a bot id or a dropped table left from an earlier case would
        // change which error comes first.
        CloudWorld f;
        c.setup(f);
        auto client = cloud_client_for_tools(*f.store, f.cloud.base_url());
        ASSERT_FALSE(client);
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(client.error().starts_with(c.error)) << client.error();
            // The text must be longer than the prefix, so an error that lost its cause does not
            // pass.
            EXPECT_GT(client.error().size(), c.error.size());
        } else {
            EXPECT_EQ(client.error(), c.error);
        }
    }
}

// This builder returns a typed error, with a kind and a text, where the tools' builder returns a
// plain string. Its texts leave out the advice after the dash, such as "connect to OrvoAI first".
TEST(CloudClientFromSettings, TheSameBuilderWithTheShortTexts) {
    {
        CloudWorld f;
        f.add_profile("orvoai", kToken);
        const auto refused = cloud_client_from_settings(*f.store, f.cloud.base_url());
        EXPECT_TRUE(refused.error().is(CloudClientError::Kind::NoBotId));
        EXPECT_EQ(refused.error().text(), "no bot_id configured");
    }
    // The second world is the mirror image of the first: a bot id without a profile. Adding the
    // profile to the same world then makes the next call succeed, so the state is read anew on
    // each call.
    CloudWorld f;
    f.write_bot_id(kBotId);
    const auto refused = cloud_client_from_settings(*f.store, f.cloud.base_url());
    EXPECT_TRUE(refused.error().is(CloudClientError::Kind::NotConnected));
    EXPECT_EQ(refused.error().text(), "not connected to OrvoAI");
    f.add_profile("orvoai", kToken);
    auto client = cloud_client_from_settings(*f.store, f.cloud.base_url());
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ((*client)->api_base_url(), f.cloud.base_url());
    EXPECT_EQ((*client)->token(), kToken);
    // Compares pointers: the client holds the very object that cloud_http_client() returns, not an
    // equal one.
    EXPECT_EQ((*client)->shared_http(), cloud_http_client());

    // Unreadable profiles are a fault of the store, not a state.
    auto conn = db::get_conn(*f.store);
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec_batch("DROP TABLE auth_profiles"));
    // The same store gave a client a moment ago, so this failure also shows that the earlier
    // lookup is not reused.
    const auto fault = cloud_client_from_settings(*f.store, f.cloud.base_url());
    ASSERT_FALSE(fault);
    EXPECT_TRUE(fault.error().is(CloudClientError::Kind::Store));
    EXPECT_TRUE(fault.error().text().starts_with("failed to query auth profiles: ")) << fault.error().text();
}

TEST_F(CloudFixture, ClientCarriesTheLinkAndSharesOneHttpClient) {
    auto a = connected();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->api_base_url(), cloud.base_url());
    EXPECT_EQ(a->bot_id(), kBotId);
    EXPECT_EQ(cloud_client_token(*a), kToken);
    // Called without a base URL, so the two clients need not have the same address. They still
    // share one HTTP client.
    auto b = cloud_client_for_tools(*store);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->shared_http(), (*b)->shared_http());
    EXPECT_EQ(a->shared_http(), cloud_http_client());
}

TEST_F(CloudFixture, FetchesReviewsWithTheTokenAndAnEncodedName) {
    auto client = connected();
    ASSERT_TRUE(client);
    cloud.add_review("calendar", review("r1", 5, "Great"));
    cloud.add_review("calendar", review("r2", 3, "Fine"));
    // Capturing starts after the client is built, so the counts below cover the two fetches and
    // nothing from the setup.
    test::LogCapture logs;
    auto got = fetch_skill_reviews(*client, "calendar");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->reviews.size(), 2u);
    EXPECT_EQ(got->reviews[0].id, "r1");
    EXPECT_EQ(got->reviews[1].rating, 3);
    EXPECT_EQ(got->total_count, 2);
    EXPECT_DOUBLE_EQ(got->average, 4.0);
    // Slot i counts ratings of i + 1. Ratings 5 and 3 fill slots 4 and 2, and their average is (5
    // + 3) / 2 = 4.0.
    EXPECT_EQ(got->distribution, (std::vector<std::int64_t>{0, 0, 1, 0, 1}));
    const auto sent = cloud.requests();
    // Exactly one request also shows that building the client sent nothing to the cloud.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/api/v1/skills/calendar/reviews");
    EXPECT_EQ(sent[0].headers.get("authorization").value_or(""), std::string("Bearer ") + kToken);

    // A name cannot leave its path segment: no other endpoint, no query.
    auto odd = fetch_skill_reviews(*client, "../../bots/me?x=1 #");
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_TRUE(odd->reviews.empty());
    // The slashes, question mark, equals sign, space and hash are all escaped, so the whole name
    // stays one segment. The dots may stay, since "..%2F.." is not a dot segment.
    EXPECT_EQ(cloud.requests().back().target, "/api/v1/skills/..%2F..%2Fbots%2Fme%3Fx%3D1%20%23/reviews");

    const auto text = logs.text();
    // One log entry for each of the two fetches. Without this count, the check for an absent token
    // would also pass on an empty log.
    EXPECT_EQ(test::LogCapture::count(text, "orvoai api"), 2u);
    EXPECT_EQ(test::LogCapture::count(text, kToken), 0u);
}

TEST_F(CloudFixture, UnreadableReviewAnswersFailWhole) {
    auto client = connected();
    ASSERT_TRUE(client);
    // A valid review, so that in the trailing characters case the stray x after the object is the
    // one thing wrong.
    const std::string ok_review = review("r1", 4, "b").dump();
    struct Case {
        std::string body;
        std::string error;  // what follows "decode response: "
    };
    // Each body has one defect, and the answer fails as a whole instead of giving the reviews that
    // could be read. A member with a default may be absent but not null, and distribution, when
    // present, must have exactly five entries.
    const std::vector<Case> cases = {
        {R"({"totalCount":1})", "missing field `reviews`"},
        {R"({"reviews":[{"rating":4}]})", "missing field `id`"},
        {R"({"reviews":[{"id":"x"}]})", "missing field `rating`"},
        {R"({"reviews":[{"id":"x","rating":4.5}]})", "expected i64"},
        {R"({"reviews":[{"id":"x","rating":4,"body":null}]})", "invalid type: null"},
        {R"({"reviews":[],"distribution":[1,2,3]})", "invalid length 3, expected an array of length 5"},
        {R"({"reviews":[],"distribution":null})", "invalid type: null"},
        {R"({"reviews":[],"reviews":[]})", "duplicate field `reviews`"},
        {R"({"reviews":[)" + ok_review + R"(]} x)", "trailing characters"},
        {"", "EOF while parsing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each pass queues one answer and makes one fetch that uses it up. An extra request in a
        // pass would shift the answers of the cases after it.
        cloud.enqueue(ScriptedResponse::text(200, c.body, "application/json"));
        auto got = fetch_skill_reviews(*client, "calendar");
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with("decode response: ")) << got.error();
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
    // Unknown members are passed over; an integer average is a number.
    cloud.enqueue(ScriptedResponse::text(
        200, R"({"extra":{"a":[1]},"reviews":[{"id":"x","rating":2,"new":true}],"average":2,"totalCount":1})",
        "application/json"));
    auto got = fetch_skill_reviews(*client, "calendar");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->reviews.at(0).rating, 2);
    EXPECT_DOUBLE_EQ(got->average, 2.0);
    // An absent distribution becomes five zeros, although an explicit null was refused above.
    EXPECT_EQ(got->distribution, std::vector<std::int64_t>(5, 0));
}

TEST_F(CloudFixture, RequestFailuresHaveTheirTexts) {
    auto client = connected();
    ASSERT_TRUE(client);
    cloud.enqueue(ScriptedResponse::text(404, R"({"error":"no such skill"})", "application/json"));
    auto missing = fetch_skill_reviews(*client, "nope");
    ASSERT_FALSE(missing);
    // The text joins the status, its reason and the body exactly as received, so the cloud's own
    // explanation reaches the reader.
    EXPECT_EQ(missing.error(), R"(OrvoAI returned 404 Not Found: {"error":"no such skill"})");

    // A token the cloud no longer takes.
    client->set_token("rotated-away");
    auto refused = post_skill_review(*client, "calendar", 5, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(OrvoAI returned 401 Unauthorized: {"error":"invalid token"})");

    // Built by hand with a null HTTP client and a port where no server is expected, so the call
    // fails before any status arrives and gets a different prefix from the refusals above.
    CloudClient nowhere("http://127.0.0.1:1", kToken, kBotId, nullptr);
    auto down = fetch_skill_reviews(nowhere, "calendar");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("request failed: ")) << down.error();
}

TEST_F(CloudFixture, PostsAReviewAsJson) {
    auto client = connected();
    ASSERT_TRUE(client);
    auto posted = post_skill_review(*client, "calendar", 4, "");
    ASSERT_TRUE(posted) << posted.error();
    const auto sent = cloud.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/v1/skills/calendar/reviews");
    // The text is sent as "review", although a fetched review carries it as "body". An empty text
    // is still sent and not left out.
    EXPECT_EQ(sent[0].body, R"({"rating":4,"review":""})");
    EXPECT_EQ(sent[0].headers.get("content-type").value_or(""), "application/json");
    ASSERT_EQ(cloud.reviews("calendar").size(), 1u);

    // The answer must be one JSON value, though it is not used.
    cloud.enqueue(ScriptedResponse::text(201, "created", "text/plain"));
    auto odd = post_skill_review(*client, "calendar", 4, "x");
    ASSERT_FALSE(odd);
    EXPECT_TRUE(odd.error().starts_with("decode response: ")) << odd.error();
}

}  // namespace
}  // namespace orvo::comm
