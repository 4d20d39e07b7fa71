#pragma once
// The local user's account record, profile, preferences, terms,
// capability permissions and approved commands, as the /user/me routes read
// and change them. Each operation runs on one pooled connection; one that
// writes several columns writes them in one transaction, so a failure
// leaves the row as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/profile_queries.h"
#include "db/store.h"
#include "db/user_account_queries.h"
#include "types/error.h"

namespace orvo::server {

// A change of the account record: absent keeps the column.
struct AccountChange {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatar_url;
};

// A change of the profile: absent keeps the column. `interests` is the text
// stored (an array's compact JSON, or a string as sent).
struct ProfileChange {
    std::optional<bool> onboarding_completed;
    std::optional<std::string> display_name;
    std::optional<std::string> bio;
    std::optional<std::string> location;
    std::optional<std::string> timezone;
    std::optional<std::string> occupation;
    std::optional<std::string> interests;
    std::optional<std::string> communication_style;
    std::optional<std::string> goals;
    std::optional<std::string> context;
    std::optional<std::string> account_type;
};

// A change of the preferences; `onboarding_completed` goes to the profile.
struct PreferencesChange {
    std::optional<std::string> theme;
    std::optional<std::string> language;
    std::optional<std::string> timezone;
    std::optional<bool> email_notifications;
    std::optional<bool> inapp_notifications;
    std::optional<bool> onboarding_completed;
};

class UserService {
public:
    explicit UserService(const db::Store& store) : store_(&store) {}

    // UserNotFound when no row has the id.
    types::Result<db::UserRow> account(std::string_view user_id) const;
    // EmailExists (409) when another account holds the address in any
    // letter case; a changed address is no longer verified.
    types::Result<db::UserRow> change_account(std::string_view user_id, const AccountChange& change) const;
    types::Result<void> delete_account(std::string_view user_id) const;
    // Validation for a new password outside the rule; InvalidCredentials
    // for a wrong current one. The user's refresh tokens end with the change.
    types::Result<void> change_password(std::string_view user_id, std::string_view current,
                                        std::string_view replacement) const;

    // The rows of `user_id`; none when missing (nothing is created).
    types::Result<std::optional<db::UserProfile>> profile(std::string_view user_id) const;
    types::Result<std::optional<db::UserPreferences>> preferences(std::string_view user_id) const;
    // Creates the row when missing, then writes the change.
    types::Result<std::optional<db::UserProfile>> change_profile(std::string_view user_id,
                                                                 const ProfileChange& change) const;
    types::Result<std::optional<db::UserPreferences>> change_preferences(std::string_view user_id,
                                                                         const PreferencesChange& change) const;
    types::Result<void> accept_terms(std::string_view user_id) const;
    // The approved commands of the profile; empty when unreadable.
    std::vector<std::string> approved_commands(std::string_view user_id) const;
    types::Result<void> set_tool_permissions(std::string_view user_id, std::string_view permissions_json) const;
    types::Result<void> set_approved_commands(std::string_view user_id, const std::vector<std::string>& commands) const;

private:
    const db::Store* store_;
};

}  // namespace orvo::server
