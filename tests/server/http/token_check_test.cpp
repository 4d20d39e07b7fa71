// The bearer-token check of the own-account routes, against real HS256
// tokens: missing, malformed, expired, wrongly signed, foreign claims.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/time.h"
#include "server/http/handler_glue.h"
#include "server/http/middleware_token.h"
#include "server/router_test_util.h"

namespace orvo::server::test {
namespace {

// A token signed with `secret` over the given header and payload.
std::string sign(const nlohmann::json& header, const nlohmann::json& payload, std::string_view secret) {
    // The MAC covers the encoded header, the dot and the encoded payload exactly as sent. It is
    // HMAC-SHA256 whatever the header claims, which lets a test state another algorithm over a MAC
    // that is otherwise correct.
    auto input = core::encode_base64url_nopad(header.dump()) + "." + core::encode_base64url_nopad(payload.dump());
    auto mac = core::hmac_sha256(secret, input);
    // The signature part encodes the raw MAC bytes, not their hex text.
    return input + "." + core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

const nlohmann::json kHs256 = {{"alg", "HS256"}, {"typ", "JWT"}};

// The offset is in seconds from now, so a negative one gives a token that has already expired.
std::string token_for(std::string_view user, std::int64_t exp_offset, std::string_view secret = kTestSecret) {
    auto now = core::now_unix();
    auto t = auth::encode_access_token(user, "u@example.test", now - 10, now + exp_offset, secret);
    // The fatal ASSERT macros need a function returning void. This one records the failure and
    // goes on with an empty token.
    EXPECT_TRUE(t.has_value());
    return t.value_or("");
}

// Both account handlers echo the claims they find, so a response body shows which user the check
// attached to the request. The profile handler reads no claims and therefore works without a
// token.
RouterParts token_parts() {
    RouterParts parts;
    parts.validate_token = validate_access_token;
    auto me = [](net::Request& req) {
        auto claims = require_auth_claims(req);
        // The error of a failed claims lookup is itself the response to send.
        if (!claims) return std::move(claims.error());
        return json_response(nlohmann::json{{"email", claims->email}, {"userId", claims->user_id}});
    };
    parts.api.set("get_me", me);
    parts.api.set("change_password", me);
    parts.api.set("get_user_profile", [](net::Request&) { return json_response(nlohmann::json{{"profile", true}}); });
    return parts;
}

TEST(TokenCheck, RefusalsAndTheirTexts) {
    RouterServer server(token_parts());
    auto now = core::now_unix();
    // Signed once and reused below, so that the rows built from it differ from an accepted header
    // only in the part under test.
    const std::string good = token_for("user-1", 3600);
    const std::string missing = R"({"error":"missing authorization header"})";
    const std::string format = R"({"error":"invalid authorization header format"})";
    const std::string invalid = R"({"error":"invalid token"})";
    struct Case {
        std::string header;  // the whole Authorization line, or empty for none
        std::string body;
    };
    // The text tells how far the check got. No header, or a value with non-ASCII bytes, counts as
    // missing; a wrong scheme or no token after it is a format error; anything else that fails is
    // an invalid token. Two spaces after Bearer fall in the last group, because the second one
    // becomes part of the token. An offset of -61 lies one second past the minute of leeway, and
    // time passing during the test only makes it older.
    const std::vector<Case> cases = {
        {"", missing},
        {"Authorization: Bearer " + good + "\xC3\xA9\r\n", missing},
        {"Authorization: Bearer\r\n", format},
        {"Authorization: Basic dXNlcjpwYXNz\r\n", format},
        {"Authorization: Token " + good + "\r\n", format},
        // The server drops the space that ends a header value.
        {"Authorization: Bearer \r\n", format},
        {"Authorization: Bearer  " + good + "\r\n", invalid},
        {"Authorization: Bearer not.a.jwt\r\n", invalid},
        {"Authorization: Bearer abc\r\n", invalid},
        {"Authorization: Bearer " + token_for("user-1", -61) + "\r\n", invalid},
        {"Authorization: Bearer " + token_for("user-1", 3600, "another-secret-0123456789abcdef") + "\r\n", invalid},
        {"Authorization: Bearer " + good.substr(0, good.size() - 2) + "\r\n", invalid},
        {"Authorization: Bearer " +
             sign({{"alg", "HS512"}, {"typ", "JWT"}}, {{"sub", "u"}, {"exp", now + 60}}, kTestSecret) + "\r\n",
         invalid},
        {"Authorization: Bearer " + sign(kHs256, {{"sub", "u"}, {"exp", now + 60}, {"aud", "x"}}, kTestSecret) + "\r\n",
         invalid},
        {"Authorization: Bearer " + sign(kHs256, {{"sub", "u"}}, kTestSecret) + "\r\n", invalid},
        {"Authorization: Bearer " + sign(kHs256, {{"sub", ""}, {"exp", now + 60}}, kTestSecret) + "\r\n", invalid},
    };
    for (const auto& c : cases) {
        // This route insists on a token. Reading /api/v1/user/me lets a request without a header
        // through, so the first row could not be tested there.
        auto res = server.request("POST", "/api/v1/user/me/change-password", c.header);
        EXPECT_EQ(res.status, 401) << c.header;
        EXPECT_EQ(res.body, c.body) << c.header;
        EXPECT_FALSE(res.has_header("www-authenticate"));
    }
}

TEST(TokenCheck, ValidTokensReachTheHandlerWithTheirClaims) {
    RouterServer server(token_parts());
    auto now = core::now_unix();
    struct Case {
        std::string header;
        std::string body;
    };
    // The scheme matches in any letter case, and tokens 30 or 50 seconds past expiry still pass.
    // The last two rows pin the claim rules: an empty sub gives way to userId, a filled sub wins
    // over it, and an email that is not a string becomes empty instead of spoiling the token.
    const std::vector<Case> cases = {
        {"Authorization: Bearer " + token_for("user-1", 3600) + "\r\n", R"({"email":"u@example.test","userId":"user-1"})"},
        {"Authorization: bearer " + token_for("user-2", 3600) + "\r\n", R"({"email":"u@example.test","userId":"user-2"})"},
        {"Authorization: BEARER " + token_for("user-3", -30) + "\r\n", R"({"email":"u@example.test","userId":"user-3"})"},
        // Well inside the minute of leeway: the clock goes on between signing
        // and checking, so a token at the very edge would race it (the edge
        // itself is pinned in the token tests).
        {"Authorization: bEaReR " + token_for("user-4", -50) + "\r\n", R"({"email":"u@example.test","userId":"user-4"})"},
        {"Authorization: Bearer " + sign(kHs256, {{"sub", ""}, {"userId", "uid"}, {"exp", now + 60}}, kTestSecret) +
             "\r\n",
         R"({"email":"","userId":"uid"})"},
        {"Authorization: Bearer " +
             sign(kHs256, {{"sub", "s1"}, {"userId", "other"}, {"email", 5}, {"exp", now + 60}}, kTestSecret) + "\r\n",
         R"({"email":"","userId":"s1"})"},
    };
    for (const auto& c : cases) {
        auto res = server.request("GET", "/api/v1/user/me", c.header);
        EXPECT_EQ(res.status, 200) << c.header << res.body;
        EXPECT_EQ(res.body, c.body) << c.header;
    }
    auto post = server.request("POST", "/api/v1/user/me/change-password",
                               "Authorization: Bearer " + token_for("user-5", 3600) + "\r\n");
    EXPECT_EQ(post.status, 200);
}

TEST(TokenCheck, OnlyTheOwnAccountRoutesAreGuarded) {
    RouterServer server(token_parts());
    // No Authorization header is sent, and the longer path is still answered, so the guard does
    // not spread to what lies below /user/me.
    EXPECT_EQ(server.request("GET", "/api/v1/user/me/profile").status, 200);
    // Only the first entry spells out std::pair, since the element type is deduced from it and the
    // braced entries convert. No delete handler was set in the parts, so the 401 also shows that
    // the check comes before the handler.
    for (auto [method, path] : {std::pair{"DELETE", "/api/v1/user/me"}, {"POST", "/api/v1/user/me/change-password"}}) {
        auto res = server.request(method, path);
        EXPECT_EQ(res.status, 401) << method << " " << path;
        EXPECT_EQ(res.body, R"({"error":"missing authorization header"})");
    }
}

TEST(TokenCheck, ReadingAndChangingTheAccountNeedATokenOnlyWhenAHeaderIsSent) {
    RouterParts parts = token_parts();
    // Null claims mean that the request came in without a token, which this handler reports as the
    // local user.
    auto who = [](net::Request& req) {
        const AuthClaims* claims = auth_claims(req);
        return json_response(nlohmann::json{{"userId", claims ? claims->user_id : "local"}});
    };
    parts.api.set("get_me", who);
    parts.api.set("update_me", who);
    RouterServer server(std::move(parts));
    for (const char* method : {"GET", "PUT"}) {
        auto none = server.request(method, "/api/v1/user/me");
        EXPECT_EQ(none.status, 200) << method;
        EXPECT_EQ(none.body, R"({"userId":"local"})") << method;
        auto good =
            server.request(method, "/api/v1/user/me", "Authorization: Bearer " + token_for("u7", 3600) + "\r\n");
        EXPECT_EQ(good.body, R"({"userId":"u7"})") << method;
        // A header that is sent but bad must end in 401. Falling back to the local user would
        // quietly answer a client whose token has expired as somebody else. The offset of -120 is
        // well beyond the leeway.
        for (const std::string& bad :
             std::vector<std::string>{"Authorization: Bearer not.a.jwt\r\n", "Authorization: Basic dXNlcjpwYXNz\r\n",
                                      "Authorization: Bearer " + token_for("u7", -120) + "\r\n"}) {
            EXPECT_EQ(server.request(method, "/api/v1/user/me", bad).status, 401) << method << " " << bad;
        }
    }
}

TEST(TokenCheck, SchemeWithOneSpaceGivesTheEmptyToken) {
    net::Request req;
    // The request is built by hand because the trailing space would not survive the trip through
    // the server. With it kept, the scheme is complete and the token is the empty string, so the
    // answer is an invalid token and not a format error.
    req.headers.add("Authorization", "Bearer ");
    req.set_extension(std::string(kJwtSecretExtension), JwtSecret{kTestSecret});
    bool reached = false;
    auto res = auth_middleware(validate_access_token, req, [&](net::Request&) {
        reached = true;
        return net::Response::empty(200);
    });
    EXPECT_FALSE(reached);
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, R"({"error":"invalid token"})");
}

TEST(TokenCheck, WithoutAVerifierEveryTokenIsRefused) {
    RouterParts parts = token_parts();
    // The token sent below is a good one, so the refusal comes from the absent verifier alone:
    // having no check must not mean letting everyone in.
    parts.validate_token = nullptr;
    RouterServer server(std::move(parts));
    auto res = server.request("GET", "/api/v1/user/me", "Authorization: Bearer " + token_for("user-1", 3600) + "\r\n");
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, R"({"error":"invalid token"})");
}

}  // namespace
}  // namespace orvo::server::test
