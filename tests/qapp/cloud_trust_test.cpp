// The package-signing key and the revocation list fetched from a local
// fake of the cloud, with an injected clock.
#include <gtest/gtest.h>

#include <atomic>

#include "core/encoding.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/package/envelope.h"
#include "support/fake_cloud_server.h"
#include "support/fake_http_server.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

// Time moves only when a test says so. The time point sits behind a shared pointer, so the
// function given to a cache sees each later advance, copies of the clock stay in step, and advance
// can be const because it changes the pointee alone.
struct Clock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    SteadyClock fn() const {
        return [n = now] { return *n; };
    }
    void advance(std::chrono::seconds s) const { *now += s; }
};

// Dereferences the decoded key without a check, so it is meant for signers whose public key
// decodes.
Ed25519PublicKey key_of(const test::TestSigner& s) { return *decode_ed25519_public_key(s.public_key()); }

// Compares the whole request target, so a request with a query string added would not be counted.
std::size_t count(const test::FakeCloudServer& cloud, std::string_view target) {
    std::size_t n = 0;
    for (const auto& r : cloud.requests()) n += r.target == target;
    return n;
}

TEST(SigningKey, OneRequestPerTimeToLive) {
    test::FakeCloudServer cloud("token");
    test::TestSigner signer(4);
    cloud.set_signing_key(signer.public_key_base64());
    Clock clock;
    // The third argument is the set of pinned keys: a fetched key is accepted only if it is among
    // them, however well formed it is.
    SigningKeyCache cache(cloud.base_url(), 24h, {key_of(signer)}, clock.fn());
    auto first = cache.get_signing_key();
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, key_of(signer));
    // One second short of 24 hours the cached key still answers. The further second makes its age
    // exactly 24 hours, and that already counts as expired, so the limit itself lies outside the
    // lifetime.
    clock.advance(std::chrono::hours(24) - 1s);
    EXPECT_TRUE(cache.get_signing_key());
    EXPECT_EQ(count(cloud, "/api/v1/apps/signing-key"), 1u);
    clock.advance(1s);
    EXPECT_TRUE(cache.get_signing_key());
    EXPECT_EQ(count(cloud, "/api/v1/apps/signing-key"), 2u);
    // The key is public, and the request for it must not carry the account's token.
    EXPECT_FALSE(cloud.requests().back().headers.get("authorization"));
}

TEST(SigningKey, RepliesThatAreRefused) {
    test::TestSigner signer(4);
    // Thirty-two bytes with a leading 2 encode y = 2 in little-endian order. The length is right,
    // so the reply gets past that check and fails at the test for a point of the curve.
    std::string y2(32, '\0');
    y2[0] = 2;
    const std::string good = signer.public_key_base64();
    struct Case {
        const char* what;
        ScriptedResponse reply;
        std::string error;  // prefix; empty: accepted
    };
    auto json = [](int status, std::string body) { return ScriptedResponse::text(status, body, "application/json"); };
    // The rows follow a reply through its stages: JSON, base64, length, curve point, pinned key.
    // Thirty-two bytes take 44 characters in padded base64, so 43 characters lose the padding and
    // fail in decoding, before any length is looked at. In the last row the status 500 is no
    // obstacle: the body decides, and its key is valid and pinned.
    const Case cases[] = {
        {"43 characters", json(200, R"({"publicKey":")" + good.substr(0, 43) + R"("})"), "signing error: decode key: "},
        {"31 bytes", json(200, R"({"publicKey":")" + core::encode_base64(std::string(31, 'a')) + R"("})"),
         "signing error: invalid key length"},
        {"33 bytes", json(200, R"({"publicKey":")" + core::encode_base64(std::string(33, 'a')) + R"("})"),
         "signing error: invalid key length"},
        {"y = 2", json(200, R"({"publicKey":")" + core::encode_base64(y2) + R"("})"), "signing error: invalid key: "},
        {"another valid key",
         json(200, R"({"publicKey":")" + test::TestSigner(5).public_key_base64() + R"("})"),
         "signing error: invalid key: not a trusted package-signing key"},
        {"HTML", ScriptedResponse::text(200, "<html>hi</html>", "text/html"), "signing error: parse signing key: "},
        {"missing", json(200, "{}"), "signing error: parse signing key: missing field `publicKey`"},
        {"500 with a key", json(500, R"({"publicKey":")" + good + R"("})"), ""},
    };
    for (const auto& c : cases) {
        // Each row gets its own server and cache, because a key cached by one row would answer the
        // next without a fetch.
        test::FakeHttpServer http;
        http.enqueue(c.reply);
        SigningKeyCache cache("http://127.0.0.1:" + std::to_string(http.port()), 24h, {key_of(signer)});
        auto r = cache.get_signing_key();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.what << ": " << r.error().display();
        }
    }
    // Nothing is expected to listen on port 1, so the connection fails and the error names the
    // fetch, not the parsing.
    SigningKeyCache unreachable("http://127.0.0.1:1", 24h, {key_of(signer)});
    auto r = unreachable.get_signing_key();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("signing error: fetch signing key: ")) << r.error().display();
}

// Unlike the revocation list, an expired key is never a fallback: when its renewal fails, the
// caller gets an error.
TEST(SigningKey, StaleKeyIsNotUsedWhenTheFetchFails) {
    test::TestSigner signer(4);
    test::FakeHttpServer http;
    http.enqueue(ScriptedResponse::text(200, R"({"publicKey":")" + signer.public_key_base64() + R"("})"));
    // The replies are served in order, so the second fetch, made after the hour is over, meets
    // this unusable body.
    http.enqueue(ScriptedResponse::text(200, "oops"));
    http.enqueue(ScriptedResponse::text(200, R"({"publicKey":")" + signer.public_key_base64() + R"("})"));
    Clock clock;
    SigningKeyCache cache("http://127.0.0.1:" + std::to_string(http.port()), 1h, {key_of(signer)}, clock.fn());
    ASSERT_TRUE(cache.get_signing_key());
    clock.advance(1h);
    EXPECT_FALSE(cache.get_signing_key());
    // The clock has not moved since the failure. The failed fetch is therefore not remembered, and
    // the next call asks the cloud again at once.
    EXPECT_TRUE(cache.get_signing_key());
}

TEST(SigningKey, BuiltInKeysArePinnedByDefault) {
    test::FakeCloudServer cloud("token");
    cloud.set_signing_key(test::TestSigner::build_key("package-signing").public_key_base64());
    // Without a list of keys the cache pins those built into the program.
    SigningKeyCache cache(cloud.base_url(), 24h);
    EXPECT_TRUE(cache.get_signing_key());
    cloud.set_signing_key(test::TestSigner::build_key("qapp-envelope").public_key_base64());
    // A second cache is needed, since the first would keep answering with its stored key for 24
    // hours and never see the new one.
    SigningKeyCache other(cloud.base_url(), 24h);
    auto r = other.get_signing_key();
    ASSERT_FALSE(r) << "the envelope key is never a package-signing key";
    EXPECT_EQ(r.error().display(), "signing error: invalid key: not a trusted package-signing key");
}

TEST(Revocations, ListsCacheAndFailures) {
    test::FakeCloudServer cloud("token");
    cloud.set_revocations({"@scope/bad", "old-id"});
    Clock clock;
    RevocationCache cache(cloud.base_url(), 1h, clock.fn());
    // Identifiers are compared exactly, case included. The three questions cost one request, and a
    // "not revoked" answer comes from the cached list like the others.
    EXPECT_EQ(cache.is_revoked("@scope/bad"), true);
    EXPECT_EQ(cache.is_revoked("old-id"), true);
    EXPECT_EQ(cache.is_revoked("OLD-ID"), false);
    EXPECT_EQ(count(cloud, "/api/v1/apps/revocations"), 1u);
    cloud.set_revocations({});
    EXPECT_EQ(cache.is_revoked("old-id"), true) << "still the cached list";
    // Past the hour a failing cloud answers from the last list of this run.
    clock.advance(1h);
    // The queued reply is used once, ahead of the empty list set above. The failure does not renew
    // the hour: the first check still reads the old list, and the second fetches the empty one.
    cloud.enqueue(ScriptedResponse::text(503, "down"));
    EXPECT_EQ(cache.is_revoked("old-id"), true);
    EXPECT_EQ(cache.is_revoked("old-id"), false) << "the next check fetches again";
}

TEST(Revocations, ReplyForms) {
    struct Case {
        const char* what;
        ScriptedResponse reply;
        std::string result;  // "true", "false" or an error prefix
    };
    // Both field names mean the same list, so a reply with the two of them is a duplicate even if
    // one is empty, and an object with neither is an empty list. A 200 whose body cannot be parsed
    // is an error, while a 503 with no earlier list to fall back on gives "not revoked".
    const Case cases[] = {
        {"revoked alias", ScriptedResponse::text(200, R"({"revoked":["k"]})"), "true"},
        {"empty object", ScriptedResponse::text(200, "{}"), "false"},
        {"both names", ScriptedResponse::text(200, R"({"revocations":[],"revoked":["k"]})"),
         "signing error: parse revocations: duplicate field `revocations`"},
        {"HTML", ScriptedResponse::text(200, "<html>", "text/html"), "signing error: parse revocations: "},
        {"503 without a list", ScriptedResponse::text(503, "down"), "false"},
    };
    for (const auto& c : cases) {
        test::FakeHttpServer http;
        http.enqueue(c.reply);
        RevocationCache cache("http://127.0.0.1:" + std::to_string(http.port()), 1h);
        auto r = cache.is_revoked("k");
        if (c.result == "true" || c.result == "false") {
            ASSERT_TRUE(r) << c.what << ": " << r.error().display();
            EXPECT_EQ(*r, c.result == "true") << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().display().starts_with(c.result)) << c.what << ": " << r.error().display();
        }
    }
    // An unreachable cloud is treated like the 503: with no list in memory or on disk the answer
    // is false, not an error.
    RevocationCache unreachable("http://127.0.0.1:1", 1h);
    EXPECT_EQ(unreachable.is_revoked("k"), false);
}

// A revocation seen once holds in a later run that cannot reach the cloud,
// and a later fetch replaces the saved list; a damaged file is no list.
TEST(Revocations, TheLastListIsKeptForARunWithoutTheCloud) {
    test::TempDir dir;
    const auto saved = saved_revocations_path(dir.path());
    {
        // Server and cache both end with this block, so the saved file is all that the next cache
        // can know of the revocation.
        test::FakeCloudServer cloud("token");
        cloud.set_revocations({"@scope/bad"});
        RevocationCache online(cloud.base_url(), 1h, {}, nullptr, saved);
        EXPECT_EQ(online.is_revoked("@scope/bad"), true);
    }
    RevocationCache offline("http://127.0.0.1:1", 1h, {}, nullptr, saved);
    EXPECT_EQ(offline.is_revoked("@scope/bad"), true) << "the saved list answers while the cloud is away";
    EXPECT_EQ(offline.is_revoked("@scope/good"), false);

    test::FakeCloudServer cloud("token");
    // The new list no longer names "@scope/bad". The false answer and the single request show that
    // the saved list was not consulted while the cloud could be reached.
    cloud.set_revocations({"other"});
    RevocationCache again(cloud.base_url(), 1h, {}, nullptr, saved);
    EXPECT_EQ(again.is_revoked("@scope/bad"), false) << "a saved list is fetched again, never taken as fresh";
    EXPECT_EQ(count(cloud, "/api/v1/apps/revocations"), 1u);
    // The file now holds only what the last fetch brought: it is replaced, not merged.
    RevocationCache later("http://127.0.0.1:1", 1h, {}, nullptr, saved);
    EXPECT_EQ(later.is_revoked("other"), true);

    // This is the very file behind the saved path. Unreadable JSON counts as no list, so "other",
    // revoked a moment ago, is now reported as not revoked.
    dir.write("orvo/revocations.json", "{not json");
    RevocationCache damaged("http://127.0.0.1:1", 1h, {}, nullptr, saved);
    EXPECT_EQ(damaged.is_revoked("other"), false);
}

// A scoped name is its own key; a plain or empty name gives way to the id, which is returned as it
// is, even when empty.
TEST(ToolKey, ScopedNameElseId) {
    EXPECT_EQ(tool_key("@a/b", "id"), "@a/b");
    EXPECT_EQ(tool_key("plain", "id"), "id");
    EXPECT_EQ(tool_key("", ""), "");
}

}  // namespace
}  // namespace orvo::qapp
