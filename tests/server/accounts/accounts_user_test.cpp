// The local user's account, profile, preferences, terms, permissions and
// approved commands, and first-run setup, over HTTP on a real database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

TEST_F(AccountsTest, AFreshInstallationsFirstReadsCreateNoAccount) {
    EXPECT_EQ(ok_json(get("/setup/status")), json::parse(R"({"setupComplete":false})"));
    for (const char* path : {"/user/me/profile", "/user/me/preferences", "/user/me/permissions", "/notifications",
                             "/notifications/unread-count", "/user/me", "/entity-config/main/main"}) {
        EXPECT_EQ(get(path).status, 200) << path;
    }
    EXPECT_EQ(ok_json(get("/user/me/profile")), json::parse(R"({"profile":null})"));
    EXPECT_EQ(ok_json(get("/user/me/preferences")), json::parse(R"({"preferences":null})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_profiles"), 0);
    EXPECT_EQ(ok_json(get("/auth/config")),
              json::parse(R"({"githubEnabled":false,"googleEnabled":false,"requiresSetup":true})"));
}

TEST_F(AccountsTest, OnboardingsEndIsCompleteAtOnceAndAfterARestart) {
    auto prefs = ok_json(put("/user/me/preferences", R"({"onboardingCompleted":true,"emailNotifications":false})"));
    EXPECT_EQ(prefs["preferences"]["emailNotifications"], false);
    EXPECT_EQ(prefs["preferences"]["userId"], local_);
    EXPECT_EQ(ok_json(get("/setup/status"))["setupComplete"], true);
    EXPECT_EQ(ok_json(post("/setup/complete", "")), json::parse(R"({"success":true})"));
    EXPECT_TRUE(std::filesystem::exists(home_ / ".setup-complete"));
    start();
    EXPECT_EQ(ok_json(get("/setup/status"))["setupComplete"], true);
    EXPECT_EQ(ok_json(get("/user/me/profile"))["profile"]["onboardingCompleted"], true);
}

TEST_F(AccountsTest, CompletingSetupNeedsTheLocalUser) {
    sql("DELETE FROM users");
    auto res = post("/setup/complete", "");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"error":"validation error: Create an admin user first"})");
    EXPECT_FALSE(std::filesystem::exists(home_ / ".setup-complete"));
}

TEST_F(AccountsTest, ProfileAndPreferencesAreTheLocalUsersEvenWithOtherAccounts) {
    // A registered account comes with a preferences row of its own.
    register_account("other@example.test");
    sql("UPDATE user_preferences SET theme = 'dark'");
    EXPECT_EQ(ok_json(get("/user/me/preferences"))["preferences"], nullptr);
    auto q = ok_json(put("/user/me/preferences", R"({"theme":"light","inappNotifications":0,"language":5})"));
    EXPECT_EQ(q["preferences"]["theme"], "light");
    EXPECT_EQ(q["preferences"]["inappNotifications"], false);
    EXPECT_EQ(q["preferences"]["language"], "en");
    EXPECT_EQ(ok_json(get("/user/me/preferences")), q);

    auto p = ok_json(put("/user/me/profile", R"({"displayName":"Ada","interests":["math",{"b":1,"a":2}],"bio":7})"));
    EXPECT_EQ(p["profile"]["userId"], local_);
    EXPECT_EQ(p["profile"]["displayName"], "Ada");
    EXPECT_EQ(p["profile"]["bio"], nullptr);
    EXPECT_EQ(p["profile"]["interests"], json::parse(R"(["math",{"a":2,"b":1}])"));
    EXPECT_EQ(p["profile"]["toolPermissions"], "{}");
    EXPECT_EQ(opt_text("SELECT interests FROM user_profiles WHERE user_id = ?1", {local_}),
              R"(["math",{"a":2,"b":1}])");
    EXPECT_EQ(ok_json(post("/user/me/accept-terms", "")), json::parse(R"({"success":true})"));
    EXPECT_TRUE(opt_int("SELECT terms_accepted_at FROM user_profiles WHERE user_id = ?1", {local_}).has_value());
}

TEST_F(AccountsTest, WithoutATokenTheAccountIsTheLocalUsers) {
    auto me = ok_json(get("/user/me"));
    EXPECT_EQ(me["id"], local_);
    EXPECT_EQ(me["role"], "admin");
    std::vector<std::string> keys;
    for (const auto& [k, v] : me.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"avatarUrl", "createdAt", "email", "id", "name", "role"}));
    sql("UPDATE users SET email_verified = 1 WHERE id = ?1", {local_});
    auto changed = ok_json(put("/user/me", R"({"name":"Ada","email":"ada@example.test","avatarUrl":""})"));
    EXPECT_EQ(changed["name"], "Ada");
    EXPECT_EQ(changed["avatarUrl"], "");
    EXPECT_EQ(count("SELECT email_verified FROM users WHERE id = ?1", {local_}), 0);
    // Deleting needs a token.
    EXPECT_EQ(del("/user/me").status, 401);
}

TEST_F(AccountsTest, ATakenAddressIsAConflictAndChangesNothing) {
    register_account("taken@example.test");
    auto res = put("/user/me", R"({"name":"X","email":"TAKEN@example.test"})");
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"error":"email already exists"})");
    EXPECT_EQ(ok_json(get("/user/me"))["name"], "Local User");
}

TEST_F(AccountsTest, PermissionsAreCapabilitySwitches) {
    struct Case {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {R"({"permissions":{"shell":false,"chat":true}})", 200},
        {R"({"web":true})", 200},
        {R"({"permissions":{"shell":"yes"}})", 400},
        {R"({"permissions":{"root":true}})", 400},
        {R"({"permissions":null})", 400},
        {R"([1,2])", 400},
    };
    for (const Case& c : cases) {
        auto res = put("/user/me/permissions", c.body);
        EXPECT_EQ(res.status, c.status) << c.body << " " << res.body;
    }
    // The last accepted write replaced the whole object.
    auto p = ok_json(get("/user/me/permissions"));
    EXPECT_EQ(p["permissions"], json::parse(R"([{"allowed":true,"tool":"web"}])"));
    ASSERT_EQ(p["capabilities"].size(), 8u);
    EXPECT_EQ(p["capabilities"][2], json::parse(R"({"desc":"Execute terminal commands","key":"shell",
                                                   "label":"Shell Commands"})"));
    auto bad = put("/user/me/permissions", R"({"permissions":{"root":true,"chat":1}})");
    EXPECT_EQ(bad.body,
              R"({"error":"validation error: permissions must map capability keys to true or false: chat, root"})");
}

TEST_F(AccountsTest, ApprovedCommandsAreTrimmedDeduplicatedAndOnlyApprovablePatterns) {
    auto ok = put("/user/me/approved-commands", R"({"commands":[" git status ","mv","git status","",3,"mv"]})");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok_json(get("/user/me/permissions"))["approvedCommands"], json::parse(R"(["git status","mv"])"));
    auto bad = put("/user/me/approved-commands", R"({"commands":["ls","bash","sudo rm","/bin/ls","python3 x.py"]})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(
        bad.body,
        R"({"error":"validation error: not approvable as command patterns: bash, sudo rm, /bin/ls, python3 x.py"})");
    EXPECT_EQ(ok_json(get("/user/me/permissions"))["approvedCommands"], json::parse(R"(["git status","mv"])"));
    EXPECT_EQ(put("/user/me/approved-commands", R"({"other":1})").status, 200);
    EXPECT_EQ(ok_json(get("/user/me/permissions"))["approvedCommands"], json::array());
}

TEST_F(AccountsTest, SetupAdminClaimsTheLocalUserOnce) {
    auto weak = post("/setup/admin", R"({"email":"root@example.test","password":"short"})");
    EXPECT_EQ(weak.status, 400);
    EXPECT_EQ(weak.body, R"({"error":"validation error: password must be 8 to 72 bytes without NUL"})");
    EXPECT_EQ(post("/setup/admin", R"({"password":"long enough"})").body,
              R"({"error":"validation error: email required"})");
    auto made = ok_json(post("/setup/admin", R"({"email":"root@example.test","password":"long enough"})"));
    EXPECT_EQ(made["success"], true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(opt_text("SELECT email || '|' || name || '|' || role FROM users WHERE id = ?1", {local_}),
              "root@example.test|Admin|admin");
    // The token names the local user.
    EXPECT_EQ(body_json(send_as(made["token"], "GET", "/user/me"))["id"], local_);
    EXPECT_EQ(ok_json(get("/auth/config"))["requiresSetup"], false);
    auto again = post("/setup/admin", R"({"email":"two@example.test","password":"long enough"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, R"({"error":"validation error: Admin user already exists"})");
    EXPECT_EQ(ok_json(post("/auth/login", R"({"email":"ROOT@example.test","password":"long enough"})")).size(), 3u);
}

TEST_F(AccountsTest, SetupPersonalityChangesOnlyItsEightTexts) {
    json first = ok_json(get("/setup/personality"));
    EXPECT_EQ(first["name"], "Orvo");
    EXPECT_EQ(first.size(), 20u);
    json changed = ok_json(put("/setup/personality", R"({"name":"Nova","personalityPreset":"warm","vibe":"calm",
        "emoji":7,"voiceStyle":"deep","formality":"formal"})"));
    EXPECT_EQ(changed["name"], "Nova");
    EXPECT_EQ(changed["personalityPreset"], "warm");
    EXPECT_EQ(changed["vibe"], "calm");
    EXPECT_EQ(changed["emoji"], first["emoji"]);
    EXPECT_EQ(changed["voiceStyle"], first["voiceStyle"]);
    EXPECT_EQ(changed["formality"], first["formality"]);
    EXPECT_EQ(ok_json(get("/setup/personality")), changed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_profile"), 1);
}

}  // namespace
}  // namespace orvo::server::test
