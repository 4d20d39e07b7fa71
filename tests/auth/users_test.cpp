/*
 * Checks password hashing against bcrypt hashes made elsewhere, then account creation and token
 * issue against a real database. Each account test opens its own store in a temporary directory
 * through the Accounts fixture. The tests call create_user() or generate_tokens(), read the
 * returned token with validate_token() to learn the user id, and then count rows to see what was
 * written.
 */
#include <gtest/gtest.h>
#include <thread>

#include "auth/tokens.h"
#include "auth/users.h"
#include "db/store.h"
#include "support/temp_dir.h"

namespace orvo::auth {
namespace {

// Hashes made elsewhere: the first four are Openwall's published crypt_blowfish
// test vectors; the last two were made with Python's crypt module.
struct Fixture {
    const char* hash;
    const char* password;
};
// The rows cover the prefixes 2a, 2y and 2b, an empty password and one with UTF-8 bytes. Each cost
// step doubles the work, so costs 4 to 6 keep the test quick.
constexpr Fixture kForeignHashes[] = {
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
    {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
    {"$2y$06$abcdefghijklmnopqrstuu10cNU3mXRamSUZYs8I8M/Szu..qXq5K", "correct horse battery staple"},
    {"$2b$04$ABCDEFGHIJKLMNOPQRSTUuVvv4ML72vpyNoHZV/r0r.O1kt170Vpa", "h\xc3\xa9llo w\xc3\xb6rld"},
};

TEST(Password, VerifiesHashesMadeElsewhere) {
    for (const auto& f : kForeignHashes) {
        EXPECT_EQ(verify_password(f.password, f.hash), true) << f.hash;
        // One extra character must fail, which also shows that the empty password's hash does not
        // accept "x".
        EXPECT_EQ(verify_password(std::string(f.password) + "x", f.hash), false) << f.hash;
    }
    // Only the first 72 bytes count (Openwall's vector).
    EXPECT_EQ(verify_password("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
                              "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"),
              true);
    // This is exactly the first 72 bytes of the password above (10 + 26 + 26 + 10), checked
    // against the same hash.
    EXPECT_EQ(verify_password("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                              "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"),
              true);
}

TEST(Password, HashFormAndRoundTrip) {
    auto a = hash_password("hunter2");
    auto b = hash_password("hunter2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 60u);
    EXPECT_TRUE(a->starts_with("$2b$12$"));
    // Each call draws a new salt, so equal passwords give different hashes; compare through
    // verify_password(), never by hash text.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(verify_password("hunter2", *a), true);
    EXPECT_EQ(verify_password("hunter3", *a), false);
}

TEST(Password, LongPasswordsAgreeOnTheirFirst72Bytes) {
    std::string long_pw(80, 'p');
    // Index 75 lies beyond the 72 bytes that count, so the "q" is ignored and 72 times "p"
    // matches.
    long_pw[75] = 'q';
    auto h = hash_password(long_pw);
    ASSERT_TRUE(h);
    EXPECT_EQ(verify_password(long_pw.substr(0, 72), *h), true);
}

// The longer rows each spoil one part of the first known hash: an unknown version letter, costs 03
// and 32 outside bcrypt's 4 to 31, a cost that is no number, a missing last character, a character
// outside the alphabet, and a dollar sign within the salt. "U*U" is the right password for the
// unspoiled hash, so a parser that overlooked the damage could accept it.
TEST(Password, MalformedHashesAreErrors) {
    for (std::string bad : {std::string(), std::string("$2b$12"), std::string("plain"),
                            std::string("$2c$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
                            std::string("$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
                            std::string("$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
                            std::string("$2a$xx$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"),
                            std::string("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe"),
                            std::string("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe!"),
                            std::string("$2a$05$CCCC$CCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW")}) {
        EXPECT_FALSE(verify_password("U*U", bad)) << bad;
    }
    // Empty pieces between dollar signs are dropped.
    EXPECT_EQ(verify_password("U*U", "$$2a$$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"), true);
}

class Accounts : public ::testing::Test {
protected:
    // The two lifetimes differ so that a test can tell which one was applied. A failed assertion
    // here keeps the test body from running with a null store.
    void SetUp() override {
        auto s = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(s) << s.error().to_string();
        store_ = *s;
        auth_.AccessSecret = "a-real-secret-for-tests";
        auth_.AccessExpire = 3600;
        auth_.RefreshTokenExpire = 7200;
    }
    // Runs a query that yields one number. It binds exactly one parameter, so a query that needs
    // none must still mention ?1. On failure it returns -1, which no COUNT can equal.
    std::int64_t count(const std::string& sql, const std::string& param) {
        auto conn = db::get_conn(*store_);
        auto n = (*conn)->query_one(sql, {param}, [](const db::Row& r) { return r.get_i64(0); });
        EXPECT_TRUE(n);
        return n ? *n : -1;
    }

    // Declared before store_ because members are destroyed in reverse order: the fixture lets go
    // of the store before the directory.
    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
    config::AuthConfig auth_;
};

TEST_F(Accounts, CreateUserSignsTheUserIn) {
    auto pair = create_user(auth_, *store_, "Ada@Example.com", "pw", "Ada");
    ASSERT_TRUE(pair) << pair.error().to_string();
    auto claims = validate_token(pair->token, auth_.AccessSecret);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->email, "Ada@Example.com");
    // The access token's life comes from AccessExpire; the refresh token's 7200 seconds are
    // checked in the table further down.
    EXPECT_EQ(claims->exp - claims->iat, 3600);
    EXPECT_EQ(pair->expires_at, claims->exp);
    const std::string id = claims->user_id;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = ?1", id), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences WHERE user_id = ?1", id), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE user_id = ?1", id), 1);
    // The table holds the SHA-256 of the refresh token. The next check makes sure the token itself
    // is in neither column, so a lookup has to hash what the client sends.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = ?1", sha256_hex(pair->refresh_token)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = ?1 OR id = ?1", pair->refresh_token), 0);
    // One second either way around 7200 is allowed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE user_id = ?1 AND "
                    "expires_at - created_at BETWEEN 7199 AND 7201", id),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = ?1 AND length(password_hash) = 60 AND "
                    "password_hash LIKE '$2b$12$%' AND name = 'Ada' AND created_at = updated_at",
                    id),
              1);
}

// Addresses are compared without regard to case, though the test above shows that the access token
// keeps the spelling given. The pattern "%" matches any address, so the count takes in every user
// with one.
TEST_F(Accounts, SameAddressInAnyCaseIsRefused) {
    ASSERT_TRUE(create_user(auth_, *store_, "ada@example.com", "pw", "Ada"));
    auto again = create_user(auth_, *store_, "ADA@example.COM", "other", "Other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(CoreError::Kind::EmailExists));
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email LIKE ?1", "%"), 1);
}

TEST_F(Accounts, EachTokenPairAddsARow) {
    auto pair = create_user(auth_, *store_, "b@example.com", "pw", "");
    ASSERT_TRUE(pair);
    std::string id = validate_token(pair->token, auth_.AccessSecret)->user_id;
    // Issuing a second pair leaves the first refresh token in place: one row from create_user()
    // and one from this call make 2.
    auto second = generate_tokens(auth_, *store_, id, "b@example.com");
    ASSERT_TRUE(second);
    EXPECT_NE(second->refresh_token, pair->refresh_token);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE user_id = ?1", id), 2);
}

TEST_F(Accounts, RacingRegistrationsOfOneAddress) {
    // Both may pass the count before either inserts; the loser must still
    // hear "email already exists", not a database error.
    Result<TokenPair> a = std::unexpected(CoreError::not_found()), b = a;
    // The addresses differ only in case, so they collide. Each thread writes its own result, and
    // both are joined before either result is read.
    std::thread t1([&] { a = create_user(auth_, *store_, "race@example.com", "pw", "A"); });
    std::thread t2([&] { b = create_user(auth_, *store_, "RACE@example.com", "pw", "B"); });
    t1.join();
    t2.join();
    // Exactly one must win; this also makes sure that the error read next exists.
    ASSERT_NE(a.has_value(), b.has_value());
    const CoreError& lost = a ? b.error() : a.error();
    EXPECT_TRUE(lost.is(CoreError::Kind::EmailExists)) << lost.to_string();
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email LIKE ?1", "race@%"), 1);
    // Finds preferences whose user does not exist, which a half-finished losing registration would
    // leave behind. Binding "0" makes the OR part false; it is there only to use the parameter
    // that count() binds.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences WHERE user_id NOT IN (SELECT id FROM users) OR ?1", "0"), 0);
}

TEST_F(Accounts, PlaceholderSecretSignsNothing) {
    // Replaces the fixture's usable secret. Signing then fails with an internal error, and no
    // refresh token row may remain from the attempt.
    auth_.AccessSecret = std::string(config::kAccessSecretPlaceholder);
    auto r = create_user(auth_, *store_, "c@example.com", "pw", "C");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Internal));
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE id LIKE ?1", "%"), 0);
}

}  // namespace
}  // namespace orvo::auth
