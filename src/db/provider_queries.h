#pragma once
// Provider credentials (`auth_profiles`) and the provider model catalogue
// (`provider_models`).
//
// Credentials are kept sealed: every `api_key`, and every secret string of
// a `metadata` object at any depth (secrets/secret_members.h: accessToken,
// clientSecret, password, everything under "credentials", ...), is written
// in the "enc:" form of the credential encryptor (auth/credential.h) and
// opened again when read, so a record carries the plain values; an empty
// value is stored empty. Rows written in plain text before sealing read back
// unchanged and are sealed by their next write; members that earlier
// versions sealed under their wider rule (any name holding "token",
// "secret" or "key") are still opened. A sealed value that cannot be opened (its master key is
// lost) does not fail the read: the record is marked, its key reads as empty
// and the metadata member keeps its sealed text, so that writing the record
// back keeps it until it is entered again. The encryptor is the process's
// one unless a caller (a test) passes its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/credential.h"
#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One `auth_profiles` row, read by column name; `api_key` opened.
struct AuthProfile {
    std::string id;
    std::string name;
    std::string provider;
    std::string api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> is_active;
    std::optional<std::int64_t> cooldown_until;
    std::optional<std::int64_t> last_used_at;
    std::optional<std::int64_t> usage_count;
    std::optional<std::int64_t> error_count;
    std::optional<std::string> metadata;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> auth_type;
    // Sealed values of the row that could not be opened.
    bool api_key_unreadable = false;
    bool metadata_unreadable = false;

    bool unreadable() const { return api_key_unreadable || metadata_unreadable; }
    bool operator==(const AuthProfile&) const = default;
};

// What `create_auth_profile` and `update_auth_profile` write; `provider` is
// used by the create only.
struct AuthProfileFields {
    std::string_view id;
    std::string_view name;
    std::string_view provider;
    std::string_view api_key;  // plain; sealed before it is bound
    std::optional<std::string_view> model;
    std::optional<std::string_view> base_url;
    std::int64_t priority = 0;
    std::optional<std::string_view> auth_type;
    std::optional<std::string_view> metadata;  // plain; secret members sealed before it is bound
    // Update only: the stored api_key stays as it is (one that cannot be
    // opened is kept until a new key replaces it); `api_key` is not used.
    bool keep_api_key = false;
};

using secrets::CredentialEncryptor;

types::Result<std::optional<AuthProfile>> get_auth_profile(
    const Store& store, std::string_view id, const CredentialEncryptor& enc = secrets::credential_encryptor());
// By provider, then priority (highest first, NULL last).
types::Result<std::vector<AuthProfile>> list_auth_profiles(
    const Store& store, const CredentialEncryptor& enc = secrets::credential_encryptor());
// Always active; an absent auth_type is stored as NULL.
types::Result<AuthProfile> create_auth_profile(const Store& store, const AuthProfileFields& fields,
                                               const CredentialEncryptor& enc = secrets::credential_encryptor());
types::Result<void> delete_auth_profile(const Store& store, std::string_view id);
types::Result<void> set_auth_profile_active(const Store& store, std::string_view id, std::int64_t is_active);
// Replaces name, key, model, base URL, priority, auth type and metadata at
// once (an absent optional clears its column).
types::Result<void> update_auth_profile(const Store& store, const AuthProfileFields& fields,
                                        const CredentialEncryptor& enc = secrets::credential_encryptor());
types::Result<void> update_auth_profile_metadata(const Store& store, std::string_view id, std::string_view metadata,
                                                 const CredentialEncryptor& enc = secrets::credential_encryptor());
// Fills in the account identity of a profile whose metadata is none or a
// JSON object without an "email": "email", and "display_name" and "owner_id"
// when given; every other member stays. A profile whose metadata is not an
// object, or already names an e-mail (a newer sign-in), is left alone.
types::Result<void> fill_auth_profile_identity(const Store& store, std::string_view id, std::string_view email,
                                               std::optional<std::string_view> display_name,
                                               std::optional<std::string_view> owner_id);
// The same key for every profile of the provider.
types::Result<void> set_provider_api_key(const Store& store, std::string_view provider, std::string_view api_key,
                                         const CredentialEncryptor& enc = secrets::credential_encryptor());
// Active profiles of the provider out of cooldown, in selection order:
// oauth, token, then the rest; priority high first; least recently used
// first; fewest errors first.
types::Result<std::vector<AuthProfile>> list_usable_auth_profiles(
    const Store& store, std::string_view provider, const CredentialEncryptor& enc = secrets::credential_encryptor());
// The same without the cooldown test.
types::Result<std::vector<AuthProfile>> list_active_auth_profiles(
    const Store& store, std::string_view provider, const CredentialEncryptor& enc = secrets::credential_encryptor());

// ---- model catalogue ----

struct ProviderModel {
    std::string id;
    std::string provider;
    std::string model_id;
    std::string display_name;
    std::optional<std::int64_t> is_active;
    std::optional<std::int64_t> is_default;
    std::optional<std::int64_t> context_window;
    std::optional<double> input_price;
    std::optional<double> output_price;
    std::optional<std::string> capabilities;  // JSON array text
    std::optional<std::string> kind;          // JSON array text
    std::optional<std::int64_t> preferred;
    std::optional<std::string> seeded_version;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const ProviderModel&) const = default;
};
DbResult<ProviderModel> provider_model_from_row(const Row& row);

struct ProviderModelUpsert {
    std::string_view id;
    std::string_view provider;
    std::string_view model_id;
    std::string_view display_name;
    std::optional<std::int64_t> context_window;
    std::optional<double> input_price;
    std::optional<double> output_price;
    std::optional<std::string_view> capabilities;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> seeded_version;
    bool is_active = true;
};

types::Result<std::vector<ProviderModel>> list_provider_models(const Store& store, std::string_view provider);
types::Result<std::vector<ProviderModel>> list_all_provider_models(const Store& store);
types::Result<std::vector<ProviderModel>> list_active_provider_models(const Store& store, std::string_view provider);
// Inserts the pair, or refreshes the catalogue columns of a stored pair while
// keeping its id and the user's choices (active, default, preferred).
types::Result<void> upsert_provider_model(const Store& store, const ProviderModelUpsert& m);
types::Result<void> set_provider_model_active(const Store& store, std::string_view id, std::int64_t is_active);
types::Result<void> set_provider_model_preferred(const Store& store, std::string_view id, std::int64_t preferred);

}  // namespace orvo::db
