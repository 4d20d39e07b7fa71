#pragma once
// First-run setup of the desktop: whether it is complete (the marker file
// or the local user's finished onboarding), the first administrator, made
// by claiming the local user's row while it has no password, and the
// completion marker.
#include <string>
#include <string_view>

#include "config/config.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::server {

class SetupService {
public:
    SetupService(const config::AuthConfig& auth, const db::Store& store, std::string_view local_user_id)
        : auth_(&auth), store_(&store), local_user_id_(local_user_id) {}

    // Never fails: an unreadable marker or profile counts as not complete.
    bool is_complete() const;
    // Gives the local user e-mail, password, name and the admin role, in one
    // transaction, while no account with a password is an administrator and
    // the local user has no password. Validation "Admin user already exists"
    // otherwise; EmailExists when another account holds the address. Answers
    // an access token for the new administrator.
    types::Result<std::string> create_admin(std::string_view email, std::string_view password,
                                            std::string_view name) const;
    // Validation "Create an admin user first" without the local user; then
    // writes the marker (a failure is Config around its text).
    types::Result<void> complete() const;

private:
    const config::AuthConfig* auth_;
    const db::Store* store_;
    std::string local_user_id_;
};

}  // namespace orvo::server
