// Which names of a stored document hold a secret, and the masks of an
// answer sent back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "secrets/secret_members.h"

namespace orvo::secrets {
namespace {

using Json = nlohmann::ordered_json;

// A secret word has to stand as a word of its own, whatever the case or separator: "apiKey",
// "x-api-key" and "private.key" hold "key", while "monkey", "hotkeys" and "keyboard" merely
// contain its letters. Plurals differ by word: "client_secrets" and "keys" count, but "max_tokens"
// and "tokensUsed" do not.
TEST(SecretMembers, NamesThatHoldASecret) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {
        {"password", true},        {"PASSWORD", true},       {"db_password", true},  {"dbPassword", true},
        {"passwordHash", true},    {"passwd", true},         {"token", true},        {"accessToken", true},
        {"refresh_token", true},   {"id-token", true},       {"authtoken", true},    {"secret", true},
        {"clientSecret", true},    {"client_secrets", true}, {"secretKey", true},    {"key", true},
        {"apiKey", true},          {"api_key", true},        {"x-api-key", true},    {"apikey", true},
        {"APIKEY", true},          {"private.key", true},    {"keys", true},         {"credential", true},
        {"credentials", true},     {"awsCredentials", true}, {"keyboard", false},    {"keyboardLayout", false},
        {"monkey", false},         {"hotkeys", false},       {"max_tokens", false},  {"tokensUsed", false},
        {"keyword", false},        {"email", false},         {"ravik_provider", false}, {"", false},
        {"passage", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_member_name(c.name), c.secret) << c.name;
}

// Below "credentials" every string is masked, even under harmless names such as "user" and inside
// its list, while the number 5432 stays. The empty "apiKey" stays empty, and "old" is masked
// though its name holds no secret word, its value starting with "enc:".
TEST(SecretMembers, MaskingReachesEveryDepthAndSparesTheRest) {
    auto doc = Json::parse(R"({"password":"p","nested":{"deeper":{"token":"t","label":"x"}},
        "credentials":{"user":"bob","pass":"q","list":["a",{"n":"b"}],"port":5432},
        "keyboard":"us","max_tokens":"4096","apiKey":"","items":[{"secret":"s"}],"old":"enc:abc",
        "tokenCount":12})");
    mask_secret_strings(doc);
    // Parsing and dumping the expected text removes its line breaks, and since ordered_json keeps
    // insertion order, the comparison also fails if masking moves a member.
    EXPECT_EQ(doc.dump(), Json::parse(R"({"password":"********","nested":{"deeper":{"token":"********","label":"x"}},
        "credentials":{"user":"********","pass":"********","list":["********",{"n":"********"}],"port":5432},
        "keyboard":"us","max_tokens":"4096","apiKey":"","items":[{"secret":"********"}],"old":"********",
        "tokenCount":12})").dump());
}

// Stored values are found by the same path, list entries included. Only masks are replaced: "x"
// comes back as 2 and stays 2 although 1 is stored.
TEST(SecretMembers, MasksSentBackTakeTheStoredValues) {
    const auto stored = Json::parse(R"({"password":"p","nested":{"token":"t","x":1},"list":[{"secret":"s"}]})");
    auto back = Json::parse(R"({"password":"********","nested":{"token":"********","x":2},
        "list":[{"secret":"********"}],"newToken":"********","label":"********"})");
    restore_masked_secrets(back, stored);
    // A mask without a stored value is dropped; a mask under a name that
    // holds no secret is plain text.
    EXPECT_EQ(back.dump(), Json::parse(R"({"password":"p","nested":{"token":"t","x":2},
        "list":[{"secret":"s"}],"label":"********"})").dump());
    // Text other than the mask is a new secret, so it must win over the stored "p".
    auto changed = Json::parse(R"({"password":"new"})");
    restore_masked_secrets(changed, stored);
    EXPECT_EQ(changed["password"], "new");
}

}  // namespace
}  // namespace orvo::secrets
