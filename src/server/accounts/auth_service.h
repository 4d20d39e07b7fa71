#pragma once
// Sign-in, registration, refresh, password reset and e-mail verification
// over the accounts of `users`. Passwords that are being set follow the
// password rule (auth::check_password_rule). Refresh, reset and
// verification tokens are kept only as their SHA-256 and used up in the
// statement that checks them, so each works once.
#include <cstdint>
#include <string_view>

#include "auth/tokens.h"
#include "config/config.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::server {

// How long a password-reset or verification token stays valid.
inline constexpr std::int64_t k_account_token_lifetime_secs = 3600;

class AuthService {
public:
    AuthService(const config::AuthConfig& auth, const db::Store& store) : auth_(&auth), store_(&store) {}

    // InvalidCredentials for an unknown address and a wrong password alike;
    // an unknown address costs the same bcrypt work as a known one.
    types::Result<auth::TokenPair> login(std::string_view email, std::string_view password) const;
    types::Result<auth::TokenPair> register_account(std::string_view email, std::string_view password,
                                                    std::string_view name) const;
    // InvalidToken for a token never issued, used up or expired.
    types::Result<auth::TokenPair> refresh(std::string_view refresh_token) const;
    // Issues a reset token for the account of the address, if there is one.
    // Nothing tells the caller which; the token goes nowhere yet (no mail
    // channel), it is only stored as its hash.
    void forgot(std::string_view email) const;
    // Sets the password of the account holding the token; its refresh
    // tokens end with the change.
    types::Result<void> reset(std::string_view token, std::string_view password) const;
    // Marks the account holding the token verified.
    types::Result<void> verify(std::string_view token) const;
    // Whether no account has a password yet (the built-in local user does
    // not count); true when counting fails.
    bool requires_setup() const;

private:
    const config::AuthConfig* auth_;
    const db::Store* store_;
};

// Whether an account other than the password-less local user can sign in:
// the count of accounts with a password.
types::Result<std::int64_t> count_password_accounts(const db::Store& store);

}  // namespace orvo::server
