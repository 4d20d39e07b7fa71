/*
 * Checks how HS256 access tokens are signed and validated, then the random, hash and redaction
 * helpers. Two tokens computed with outside tools pin the exact bytes, so signing and validation
 * cannot merely agree with each other. For the other cases sign() builds a token from raw JSON,
 * which lets a test pair a correct signature with a wrong header or claim. Validation reads the
 * clock, so most of those payloads take their expiry from exp_in().
 */
#include <gtest/gtest.h>

#include "auth/tokens.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/time.h"

namespace orvo::auth {
namespace {

// Both known tokens below are signed with this text, so changing it means computing them again.
constexpr const char* kSecret = "test-secret-0123456789";

// Computed outside this code base with the openssl command line:
//   header  {"typ":"JWT","alg":"HS256"}
//   payload {"email":"ada@example.com","exp":4102444800,"iat":1700000000,"userId":"u-123"}
//   openssl dgst -sha256 -hmac test-secret-0123456789 -binary, base64url.
constexpr const char* kKnownToken =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJlbWFpbCI6ImFkYUBleGFtcGxlLmNvbSIsImV4cCI6NDEwMjQ0NDgwMCwiaWF0IjoxNzAwMDAwMDAwLCJ1c2VySWQiOiJ1LTEyMyJ9."
    "VnjY-Pk5V-z7m4GnXxQ2B-XbPHIcXUwMbJcO1sqDofI";
// Same secret; header {"alg":"HS256","typ":"JWT"}, payload with "sub",
// "name", "iss" and a fractional "exp" of 4102444800.9.
constexpr const char* kKnownSubToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiJ1c2VyLTQyIiwibmFtZSI6IkFkYSIsImlzcyI6Im9ydm8iLCJlbWFpbCI6ImFkYUBleGFtcGxlLmNvbSIsImlhdCI6MTUxNjIzOTAy"
    "MiwiZXhwIjo0MTAyNDQ0ODAwLjl9."
    "WWU7zocAbxs-NWqxNgnIgwRwfccOEge5Hxg-Z3xp8UQ";

// The MAC covers the two encoded segments and the dot between them, not the raw JSON. The JSON is
// taken as text and not checked, so callers can leave out "exp" or name another algorithm.
std::string sign(const std::string& header_json, const std::string& payload_json, const std::string& secret = kSecret) {
    std::string input = core::encode_base64url_nopad(header_json) + "." + core::encode_base64url_nopad(payload_json);
    auto mac = core::hmac_sha256(secret, input);
    return input + "." + core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string with_payload(const std::string& payload) { return sign(R"({"typ":"JWT","alg":"HS256"})", payload); }

// Returns text because callers splice it into raw JSON; a negative delta gives a time already
// past.
std::string exp_in(std::int64_t delta) { return std::to_string(core::now_unix() + delta); }

// The byte-for-byte match depends on the member order of the payload (email, exp, iat, userId) and
// on JSON without spaces. Any change there changes the signature too.
TEST(AccessToken, SignsExactlyAsTheStandardSays) {
    auto token = encode_access_token("u-123", "ada@example.com", 1700000000, 4102444800, kSecret);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, kKnownToken);
    EXPECT_TRUE(token->starts_with(std::string(kAccessTokenHeader) + "."));
    // The header JSON has 27 bytes, and base64 turns each 3 bytes into 4 characters, giving 36.
    // Other tests rely on this when they cut out the payload.
    EXPECT_EQ(kAccessTokenHeader.size(), 36u);
}

TEST(AccessToken, ValidatesKnownTokens) {
    auto a = validate_token(kKnownToken, kSecret);
    ASSERT_TRUE(a);
    // Claims the token lacks, here the name and the issuer, come back as empty strings.
    EXPECT_EQ(*a, (TokenClaims{"u-123", "ada@example.com", "", "", 4102444800, 1700000000}));
    auto b = validate_token(kKnownSubToken, kSecret);
    ASSERT_TRUE(b);
    // The user id comes from "sub" here, and the fractional expiry 4102444800.9 loses its
    // fraction.
    EXPECT_EQ(*b, (TokenClaims{"user-42", "ada@example.com", "Ada", "orvo", 4102444800, 1516239022}));
}

TEST(AccessToken, CarriesTheTokenGeneration) {
    auto token = encode_access_token("u", "e", 1, 4102444800, kSecret, 3);
    ASSERT_TRUE(token);
    // The payload starts at 37, after the 36 header characters and a dot, and ends before the last
    // dot.
    auto payload = core::decode_base64url_nopad(token->substr(37, token->rfind('.') - 37));
    // "gen" takes its alphabetical place between "exp" and "iat". The known token, signed without
    // a generation argument, has no such member.
    EXPECT_EQ(*payload, R"({"email":"e","exp":4102444800,"gen":3,"iat":1,"userId":"u"})");
    auto claims = validate_token(*token, kSecret);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->generation, 3);
    // A generation that is not a whole number is refused.
    for (const char* gen : {R"("3")", "3.5", "null"}) {
        // The signature is right and the expiry lies a minute ahead, which leaves "gen" as the
        // reason for the refusal.
        EXPECT_FALSE(validate_token(with_payload(R"({"exp":)" + exp_in(60) + R"(,"gen":)" + gen + R"(,"userId":"u"})"),
                                    kSecret))
            << gen;
    }
}

// Quote, backslash, newline and the control byte 0x01 must all leave as JSON escapes. The payload
// is decoded directly because an expiry of 2 is long past and validation would refuse the token.
TEST(AccessToken, EscapesTexts) {
    auto token = encode_access_token("id\"\\", "a\nb\x01", 1, 2, kSecret);
    ASSERT_TRUE(token);
    auto payload = core::decode_base64url_nopad(token->substr(37, token->rfind('.') - 37));
    EXPECT_EQ(*payload, R"({"email":"a\nb\u0001","exp":2,"iat":1,"userId":"id\"\\"})");
}

TEST(AccessToken, RefusedTokens) {
    // This token must pass first; otherwise the refusals of the variants cut or altered from it
    // would prove nothing.
    std::string good = with_payload(R"({"exp":)" + exp_in(3600) + R"(,"userId":"u"})");
    ASSERT_TRUE(validate_token(good, kSecret));
    std::string sig_changed = good;
    sig_changed.back() = sig_changed.back() == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string token;
    };
    // Rows with a bad header or claim are still signed with kSecret, so the signature is not what
    // fails. "aud" is refused even as an empty list, and an expiry given as text does not count as
    // a number.
    for (const auto& c : std::vector<Case>{
             {"other secret", sign(R"({"typ":"JWT","alg":"HS256"})", R"({"exp":)" + exp_in(3600) + R"(,"userId":"u"})", "other")},
             {"signature changed", sig_changed},
             {"two segments", good.substr(0, good.rfind('.'))},
             {"four segments", good + ".x"},
             {"alg none", sign(R"({"typ":"JWT","alg":"none"})", R"({"exp":)" + exp_in(3600) + R"(,"userId":"u"})")},
             {"alg HS512", sign(R"({"alg":"HS512"})", R"({"exp":)" + exp_in(3600) + R"(,"userId":"u"})")},
             {"no alg", sign(R"({"typ":"JWT"})", R"({"exp":)" + exp_in(3600) + R"(,"userId":"u"})")},
             {"no exp", with_payload(R"({"userId":"u"})")},
             {"exp text", with_payload(R"({"exp":")" + exp_in(3600) + R"(","userId":"u"})")},
             {"expired 61 s", with_payload(R"({"exp":)" + exp_in(-61) + R"(,"userId":"u"})")},
             {"aud", with_payload(R"({"exp":)" + exp_in(3600) + R"(,"userId":"u","aud":"orvo"})")},
             {"aud empty", with_payload(R"({"exp":)" + exp_in(3600) + R"(,"userId":"u","aud":[]})")},
             {"no user", with_payload(R"({"exp":)" + exp_in(3600) + R"(,"email":"a@b"})")},
             {"empty user", with_payload(R"({"exp":)" + exp_in(3600) + R"(,"sub":"","userId":""})")},
             {"user number", with_payload(R"({"exp":)" + exp_in(3600) + R"(,"userId":7})")},
             {"payload array", with_payload(R"([1])")},
             {"padded segment", good.substr(0, good.find('.')) + "=" + good.substr(good.find('.'))},
             {"garbage", "not a token"},
         }) {
        auto r = validate_token(c.token, kSecret);
        // Stops here on an accepted token, since the next line reads an error that would not
        // exist.
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidToken)) << c.name;
    }
}

TEST(AccessToken, LeewayAndClaimRules) {
    // With the 61 second row above, this puts the leeway at about a minute. Using 59 leaves a
    // second for the clock to move on during the test.
    EXPECT_TRUE(validate_token(with_payload(R"({"exp":)" + exp_in(-59) + R"(,"userId":"u"})"), kSecret));
    EXPECT_TRUE(validate_token(with_payload(R"({"exp":)" + exp_in(3600) + R"(,"userId":"u","aud":null})"), kSecret));
    // "sub" wins over "userId", but an empty "sub" falls back to it.
    auto both = validate_token(with_payload(R"({"exp":)" + exp_in(60) + R"(,"sub":"s","userId":"u"})"), kSecret);
    EXPECT_EQ(both->user_id, "s");
    auto empty_sub = validate_token(with_payload(R"({"exp":)" + exp_in(60) + R"(,"sub":"","userId":"u"})"), kSecret);
    EXPECT_EQ(empty_sub->user_id, "u");
    // Optional claims of the wrong type do not sink the token: email and name become empty. -2.7
    // is cut toward zero, giving -2 where rounding down would give -3, and an "nbf" far ahead does
    // not cause a refusal.
    auto odd = validate_token(
        with_payload(R"({"exp":)" + exp_in(60) + R"(,"userId":"u","email":5,"name":null,"iat":-2.7,"nbf":9999999999})"),
        kSecret);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->email, "");
    EXPECT_EQ(odd->name, "");
    EXPECT_EQ(odd->iat, -2);
    // 1e300 does not fit in 64 bits, so the expiry is held at the largest value; a text "iat"
    // reads as 0.
    auto big = validate_token(with_payload(R"({"exp":1e300,"userId":"u","iat":"x"})"), kSecret);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->exp, INT64_MAX);
    EXPECT_EQ(big->iat, 0);
}

TEST(AccessToken, BlankOrPlaceholderSecretNeverSignsOrChecks) {
    for (std::string secret : {std::string(), std::string("  "), std::string(config::kAccessSecretPlaceholder)}) {
        auto t = encode_access_token("u", "e", 1, 2, secret);
        ASSERT_FALSE(t);
        EXPECT_TRUE(t.error().is(CoreError::Kind::Internal));
        EXPECT_TRUE(t.error().to_string().starts_with("failed to sign token: "));
        // Signed with the very secret that is then passed to validation, so the signature matches
        // and the refusal has to come from the secret itself.
        std::string forged = sign(R"({"typ":"JWT","alg":"HS256"})", R"({"exp":)" + exp_in(60) + R"(,"userId":"u"})", secret);
        EXPECT_FALSE(validate_token(forged, secret));
    }
}

TEST(Helpers, RandomAndHash) {
    auto t = random_hex_token();
    auto id = random_hex_id();
    // Two hex digits per byte: 64 characters carry 32 random bytes, and the id's 32 characters
    // carry 16.
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_hex_token(), t);
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Helpers, DebugStringRedactsTokens) {
    // The sample tokens contain easily found pieces, "secret" and "abcdef". Neither may appear in
    // the text, while the expiry 42 must.
    TokenPair p{"eyJ.secret.sig", "abcdef0123", 42};
    std::string s = debug_string(p);
    EXPECT_EQ(s.find("secret"), std::string::npos);
    EXPECT_EQ(s.find("abcdef"), std::string::npos);
    EXPECT_NE(s.find("42"), std::string::npos);
}

}  // namespace
}  // namespace orvo::auth
