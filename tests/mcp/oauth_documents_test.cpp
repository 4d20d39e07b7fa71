// The OAuth documents a server sends are read field by field; a document
// that cannot be used fails as a JSON error whose text names the fault.
#include <gtest/gtest.h>

#include <string>

#include "mcp/oauth.h"

namespace orvo::mcp {
namespace {

// Literal documents go straight to the parsers, and both the error kind and the exact message are
// compared, so rewording a message breaks these tests. Documents of the wrong shape fail as Json,
// while a refused token endpoint fails as Auth.
TEST(OAuthDocuments, RefusedDocumentsAreJsonErrorsNamingTheFault) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Each body has one fault. The last number is the largest signed 64-bit value: it is a valid
    // non-negative integer, so it gets past the check that stops -1 and must be refused for its
    // size.
    const Case tokens[] = {
        {"[]", "expected an object"},
        {R"({"token_type":"Bearer"})", "missing field `access_token`"},
        {R"({"access_token":7})", "`access_token` is not a string"},
        {R"({"access_token":"a","expires_in":-1})", "`expires_in` is not a non-negative integer"},
        {R"({"access_token":"a","expires_in":9223372036854775807})", "`expires_in` is too large"},
    };
    for (const auto& c : tokens) {
        auto t = parse_token_response(c.body);
        // Asserted, because error() may only be read when there is no value.
        ASSERT_FALSE(t) << c.body;
        EXPECT_EQ(t.error().kind, McpError::Kind::Json) << c.body;
        EXPECT_EQ(t.error().message, c.message) << c.body;
    }
    auto md = parse_oauth_metadata(R"({"authorization_endpoint":"https://a/auth"})");
    ASSERT_FALSE(md);
    EXPECT_EQ(md.error().kind, McpError::Kind::Json);
    EXPECT_EQ(md.error().message, "missing field `token_endpoint`");
    auto dcr = parse_dcr_response(R"({"client_id":"c","client_secret":1})");
    ASSERT_FALSE(dcr);
    EXPECT_EQ(dcr.error().kind, McpError::Kind::Json);
    EXPECT_EQ(dcr.error().message, "`client_secret` is not a string");
    // The counterpart to the table: the same two fields with an ordinary lifetime are accepted.
    EXPECT_TRUE(parse_token_response(R"({"access_token":"a","expires_in":60})"));
}

// Only the token endpoint counts here: the redirect address is a loopback one, yet the exchange is
// still refused.
TEST(OAuthDocuments, ACodeExchangeRefusesAPlainTextTokenEndpoint) {
    auto t = exchange_authorization_code(
        {"http://auth.example/token", "code", "http://127.0.0.1:1/cb", "client", "verifier", std::nullopt});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, McpError::Kind::Auth);
    EXPECT_EQ(t.error().message, "token request failed: the token endpoint must use https (or a loopback host)");
}

}  // namespace
}  // namespace orvo::mcp
