// Registration, sign-in, refresh, password change, forgot and reset and
// e-mail verification over HTTP on a real database; each test has its own
// server, so each starts with the whole sign-in budget.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "accounts_fixture.h"
#include "auth/tokens.h"
#include "core/time.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Walks through the life of an account over HTTP: a password is exchanged for an access and a
// refresh token, and a password change or reset ends those issued before. The helpers post the
// JSON bodies, while register_account and send_as from the fixture create accounts and act with a
// given access token. Where time or a mailed token is needed, a test edits the database row
// directly, moving an expiry or planting the hash of a token it knows. Many checks compare whole
// error bodies, because different causes must look the same to the caller.
class SignIn : public AccountsTest {
protected:
    RawResponse login(const std::string& email, const std::string& password) {
        return post("/auth/login", json{{"email", email}, {"password", password}}.dump());
    }
    RawResponse refresh(const std::string& token) {
        return post("/auth/refresh", json{{"refreshToken", token}}.dump());
    }
    std::string user_id(const std::string& email) {
        return opt_text("SELECT id FROM users WHERE email = ?1", {email}).value_or("");
    }
};

TEST_F(SignIn, RegisterThenSignInAnswersThePairInDeclaredOrder) {
    auto res = post("/auth/register", R"({"email":"Ada@Example.test","password":"correct horse","name":"Ada"})");
    ASSERT_EQ(res.status, 200) << res.body;
    // Order is checked on the raw text, since the parsed object keeps its keys sorted and would
    // put expiresAt first whatever the server sent.
    EXPECT_EQ(res.body.find(R"({"token":")"), 0u) << res.body;
    EXPECT_LT(res.body.find("\"refreshToken\""), res.body.find("\"expiresAt\""));
    // The address is matched without regard to letter case, while the profile read below still
    // shows the spelling used at registration.
    auto in = login("ada@example.TEST", "correct horse");
    ASSERT_EQ(in.status, 200) << in.body;
    auto me = send_as(body_json(in)["token"], "GET", "/user/me");
    EXPECT_EQ(body_json(me)["email"], "Ada@Example.test");
    EXPECT_EQ(body_json(me)["role"], "user");

    // The same address in other letters counts as taken.
    EXPECT_EQ(post("/auth/register", R"({"email":"ADA@example.test","password":"another one","name":""})").status, 409);
    // A wrong password, an unknown address and the local user with an empty password all get the
    // same answer, so it does not reveal which accounts exist.
    for (auto [email, password] : {std::pair{"ada@example.test", "wrong horse"},
                                   {"nobody@example.test", "x"},
                                   {"local-user@orvo.localhost", ""}}) {
        auto r = login(email, password);
        EXPECT_EQ(r.status, 401) << email;
        EXPECT_EQ(r.body, R"({"error":"invalid credentials"})");
    }
    // A missing field is a malformed request and answers 422, unlike a wrong password with 401.
    EXPECT_EQ(post("/auth/login", R"({"email":"ada@example.test"})").status, 422);
}

TEST_F(SignIn, PasswordsOutsideTheRuleAreRefused) {
    const std::string too_long(73, 'p');
    // The explicit length of 11 keeps the NUL inside the string: five bytes, the NUL and five
    // more. Without it the constructor would stop after "eight", and the case would test a short
    // password again.
    for (const std::string& pw : {std::string("short"), too_long, std::string("eight\0bytes", 11)}) {
        auto r = post("/auth/register", json{{"email", "p@example.test"}, {"password", pw}, {"name", "P"}}.dump());
        EXPECT_EQ(r.status, 400) << pw.size();
        EXPECT_EQ(r.body, R"({"error":"validation error: password must be 8 to 72 bytes without NUL"})");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email = 'p@example.test'"), 0);
    // Exactly 72 bytes is accepted, which together with the 73 above fixes the upper limit.
    register_account("p@example.test", std::string(72, 'p'));
}

TEST_F(SignIn, ARefreshTokenWorksOnceAndNotAfterExpiry) {
    auto pair = register_account("r@example.test");
    // A refresh answers with a new pair and uses up the token it was given, so the second try with
    // the old one fails.
    auto next = refresh(pair["refreshToken"]);
    ASSERT_EQ(next.status, 200) << next.body;
    auto again = refresh(pair["refreshToken"]);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, R"({"error":"invalid or expired token"})");
    std::string fresh = body_json(next)["refreshToken"];
    // Sets the expiry to the current second: a token counts as expired once that moment is
    // reached, not just after it has passed.
    sql("UPDATE refresh_tokens SET expires_at = strftime('%s','now')");
    EXPECT_EQ(refresh(fresh).status, 401);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 1);  // an expired row is not used up
}

// If checking a token and using it up were separate steps, two requests could both pass the check.
// Five rounds, each with a new account, give such a race several chances to show.
TEST_F(SignIn, OfConcurrentRefreshesWithOneTokenExactlyOneSucceeds) {
    for (int round = 0; round < 5; ++round) {
        auto pair = register_account("c" + std::to_string(round) + "@example.test");
        const std::string token = pair["refreshToken"];
        std::atomic<int> ready{0};
        std::vector<int> statuses(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // Each thread reports itself and spins until both are there, so the two requests start
            // as close together as possible.
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                // Each thread writes its own element of a vector that no longer changes size, so
                // no lock is needed; the results are read after both joins.
                statuses[i] = refresh(token).status;
            });
        }
        for (auto& t : threads) t.join();
        // Either thread may win, so the statuses are sorted before the comparison.
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{200, 401})) << round;
    }
}

TEST_F(SignIn, ChangingThePasswordNeedsTheCurrentOneAndEndsRefreshTokens) {
    auto pair = register_account("cp@example.test", "first password");
    std::string token = pair["token"];
    // The lambda holds token by reference, so once token is reassigned below, later calls use the
    // new session.
    auto change = [&](const std::string& current, const std::string& next) {
        return send_as(token, "POST", "/user/me/change-password",
                       json{{"currentPassword", current}, {"newPassword", next}}.dump());
    };
    EXPECT_EQ(post("/user/me/change-password", R"({"currentPassword":"a","newPassword":"b"})").status, 401);
    auto wrong = change("not it at all", "second password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"error":"invalid credentials"})");
    // The current password is right here, so the refusal comes from the rule for the new one.
    EXPECT_EQ(change("first password", "short").status, 400);
    auto ok = change("first password", "second password");
    EXPECT_EQ(ok.status, 200) << ok.body;
    // The change ends the refresh token handed out at registration, so an old session cannot renew
    // itself.
    EXPECT_EQ(refresh(pair["refreshToken"]).status, 401);
    EXPECT_EQ(login("cp@example.test", "first password").status, 401);
    auto fresh = login("cp@example.test", "second password");
    ASSERT_EQ(fresh.status, 200);
    token = body_json(fresh)["token"];
    // Five attempts a minute per user.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(change("wrong", "third password").status, 401);
    // The sixth attempt sends the correct current password, so 429 can come only from the limit.
    auto limited = change("second password", "third password");
    EXPECT_EQ(limited.status, 429);
    // The limited call must have changed nothing, so the second password still signs in.
    EXPECT_EQ(login("cp@example.test", "second password").status, 200);
}

// Every access token issued before a password change stops working, from
// every session; the route's answer is unchanged and a new sign-in works.
TEST_F(SignIn, ChangingThePasswordEndsEveryAccessTokenIssuedBefore) {
    const std::string first = register_account("gen@example.test", "first password")["token"];
    // A second sign-in gives a separate session, needed to show that the change reaches beyond the
    // session that makes it.
    const std::string other = body_json(login("gen@example.test", "first password"))["token"];
    // Both tokens must work beforehand, or the refusals below would prove nothing.
    EXPECT_EQ(send_as(first, "GET", "/user/me").status, 200);
    EXPECT_EQ(send_as(other, "GET", "/user/me").status, 200);
    auto changed = send_as(first, "POST", "/user/me/change-password",
                           json{{"currentPassword", "first password"}, {"newPassword", "second password"}}.dump());
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body, R"({"success":true})");
    // Even the session that made the change is cut off and has to sign in again.
    for (const std::string& old : {first, other}) {
        auto refused = send_as(old, "GET", "/user/me");
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body, R"({"error":"invalid token"})");
    }
    auto again = login("gen@example.test", "second password");
    ASSERT_EQ(again.status, 200) << again.body;
    auto me = send_as(body_json(again)["token"], "GET", "/user/me");
    EXPECT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(body_json(me)["email"], "gen@example.test");
    // A refreshed pair carries the new generation too.
    auto next = refresh(body_json(again)["refreshToken"]);
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(send_as(body_json(next)["token"], "GET", "/user/me").status, 200);
}

TEST_F(SignIn, ForgotAndResetWithAStoredHashOnly) {
    auto pair = register_account("f@example.test", "old password");
    EXPECT_EQ(ok_json(post("/auth/forgot", R"({"email":"F@example.test"})")),
              json::parse(R"({"message":"If an account exists, reset instructions have been sent"})"));
    // An unknown address gets the same message as a known one, so the answer does not tell whether
    // an account exists.
    EXPECT_EQ(ok_json(post("/auth/forgot", R"({"email":"nobody@example.test"})"))["message"],
              "If an account exists, reset instructions have been sent");
    auto stored = opt_text("SELECT password_reset_token FROM users WHERE email = 'f@example.test'");
    ASSERT_TRUE(stored.has_value());
    // 64 characters is the length of a SHA-256 hash written in hex.
    EXPECT_EQ(stored->size(), 64u);
    // The token itself is never kept: the test plants one whose hash it knows.
    sql("UPDATE users SET password_reset_token = ?1, password_reset_expires = strftime('%s','now') + 60 "
        "WHERE email = 'f@example.test'",
        {auth::sha256_hex("reset-token")});
    EXPECT_EQ(post("/auth/reset", R"({"token":")" + *stored + R"(","password":"new password"})").status, 401);
    // A refused password does not use up the token, as the next call succeeds with it.
    EXPECT_EQ(post("/auth/reset", R"({"token":"reset-token","password":"short"})").status, 400);
    auto done = post("/auth/reset", R"({"token":"reset-token","password":"new password"})");
    EXPECT_EQ(done.body, R"({"message":"Password reset successfully"})");
    // The token is good for one reset, so the same request fails the second time.
    EXPECT_EQ(post("/auth/reset", R"({"token":"reset-token","password":"new password"})").status, 401);
    auto signed_in = login("f@example.test", "new password");
    EXPECT_EQ(signed_in.status, 200);
    // A reset ends earlier refresh tokens just as a password change does.
    EXPECT_EQ(refresh(pair["refreshToken"]).status, 401);
    // The access token of before the reset is refused, the new one works.
    EXPECT_EQ(send_as(pair["token"], "GET", "/user/me").status, 401);
    EXPECT_EQ(send_as(body_json(signed_in)["token"], "GET", "/user/me").status, 200);
    // An expired token does not reset.
    sql("UPDATE users SET password_reset_token = ?1, password_reset_expires = strftime('%s','now') "
        "WHERE email = 'f@example.test'",
        {auth::sha256_hex("late")});
    EXPECT_EQ(post("/auth/reset", R"({"token":"late","password":"newer password"})").status, 401);
}

TEST_F(SignIn, VerificationNeedsAMatchingUnexpiredToken) {
    register_account("v@example.test");
    // Before a known token is planted, a guess fails with the same body as an expired refresh
    // token.
    auto none = post("/auth/verify", R"({"token":"anything"})");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.body, R"({"error":"invalid or expired token"})");
    sql("UPDATE users SET email_verify_token = ?1, email_verify_expires = strftime('%s','now') + 60 "
        "WHERE email = 'v@example.test'",
        {auth::sha256_hex("verify-me")});
    EXPECT_EQ(ok_json(post("/auth/verify", R"({"token":"verify-me"})")),
              json::parse(R"({"message":"Email verified"})"));
    // The query selects the column itself and not a number of rows, so 1 means that the address is
    // verified.
    EXPECT_EQ(count("SELECT email_verified FROM users WHERE email = 'v@example.test'"), 1);
    // Verifying uses up the token, so a second call with it is refused although its minute has not
    // passed.
    EXPECT_EQ(post("/auth/verify", R"({"token":"verify-me"})").status, 401);
    // Asking again for an address already verified still answers as if a mail had been sent.
    EXPECT_EQ(ok_json(post("/auth/resend", R"({"email":"v@example.test"})"))["message"], "Verification email sent");
}

TEST_F(SignIn, TheEleventhSignInOfAMinuteIsRefusedWithoutHashing) {
    register_account("l@example.test");
    // Ten failures use up the budget of this address; each still answers 401, so the tenth attempt
    // is allowed. Registering beforehand did not count.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("l@example.test", "wrong password").status, 401) << i;
    // The password is right and the address is written with a capital L, so 429 shows that the
    // limit applies before the password matters and that changing letter case does not open a new
    // budget.
    auto over = login("L@example.test", "correct horse");
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.body, R"({"error":"rate limit exceeded, try again later"})");
    // Another address still signs in.
    register_account("m@example.test");
    // The budget belongs to the address and not to the client, since the same test client signs in
    // at once with another account.
    EXPECT_EQ(login("m@example.test", "correct horse").status, 200);
}

}  // namespace
}  // namespace orvo::server::test
