#pragma once
// The master key of stored credentials: kept in the system keyring (service
// "orvo", account "master-encryption-key", 64 lower-case hex digits), found
// or made once at server start-up, and handed to the credential encryptor
// and the MCP client.
//
//   auto cipher = auth::select_credential_key(data_dir);   // null: credentials disabled
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "platform/keyring.h"

namespace orvo::auth {

inline constexpr const char* kKeyringService = "orvo";
inline constexpr const char* kKeyringAccount = "master-encryption-key";

// What reading the keyring item gave.
struct KeyringRead {
    enum class Outcome { Found, NoEntry, OpenFailed, ReadFailed };
    Outcome outcome = Outcome::NoEntry;
    std::string text;  // the password (Found) or the store's description (failures)
};

// Reads the item afresh, logging as start-up reports it (target
// orvo_auth::keyring): warn "failed to create keyring entry" / "failed to
// read from keyring" with `error`, debug "retrieved master key from keyring"
// / "no master key in keyring".
KeyringRead read_master_key(platform::Keyring& ring);

// The item's password, or none after logging (see read_master_key).
std::optional<std::string> get_master_key(platform::Keyring& ring);

// Creates or replaces the item; "keyring entry error: {}" or
// "keyring set error: {}".
std::expected<void, std::string> store_master_key(platform::Keyring& ring, std::string_view text);

// The item can be opened and reading it gives a password or "no entry".
bool keychain_available(platform::Keyring& ring);

// The key a keyring text stands for: 64 hex digits (either case) spell the
// bytes; any other text gives its SHA-256.
secrets::CredentialKey key_from_keyring_text(std::string_view text);

// What looking for the master key found.
struct MasterKeyFinding {
    std::optional<secrets::CredentialKey> key;
    // No key anywhere (no keyring item, no variable, no readable key file)
    // while the store holds sealed values: no key was made, since a new one
    // would open none of them and replace the lost one for good.
    bool lost = false;
};

// Finds the master key: the keyring's item when it has one; otherwise the
// key of secrets::load_credential_key (environment, key file, or new), stored in the
// keyring when that is usable. Gives no key, after logging an error, when
// the key would change silently: the keyring holds an item it cannot read, a
// new key could be kept neither in the keyring nor in the key file, or none
// is found while `sealed_values` (the store's count of sealed values) is
// not zero; that last case is `lost`, and nothing is written then.
MasterKeyFinding find_master_key(const std::filesystem::path& data_dir, platform::Keyring& ring,
                                 std::int64_t sealed_values);
// The key of find_master_key for a store without sealed values.
std::optional<secrets::CredentialKey> resolve_master_key(const std::filesystem::path& data_dir, platform::Keyring& ring);

// The key made after the master key was lost, once a secret is entered
// again: new random bytes, stored in the keyring when it is usable and
// written to the key file when there is none (an existing file, unreadable
// or not, is never replaced). Fails, making nothing, when neither keeps it.
std::expected<secrets::CredentialKey, std::string> make_replacement_key(const std::filesystem::path& data_dir,
                                                               platform::Keyring& ring);

// How long a start waits for the keyring when it may hold the only copy of
// the master key.
inline constexpr std::chrono::milliseconds kStartupKeyringWait{3'000};

// Start-up: the key set in `cell`. A key from the environment or the key
// file (or a new one written to the key file while nothing is sealed)
// serves at once, and the keyring gets it afterwards in the background when
// it holds none; a keyring holding another key is logged and left alone.
// Otherwise find_master_key, waited for at most `keyring_wait`: a later
// answer still sets the key in `cell` (which must then outlive the call).
// A lost key leaves the cell without one, with make_replacement_key
// deferred to the first secret written. Gives the shared cipher for the MCP
// client, or null while there is no key (stored credentials then cannot be
// opened, and marked so where they are shown).
std::shared_ptr<const secrets::CredentialCipher> select_credential_key(const std::filesystem::path& data_dir,
                                                              std::int64_t sealed_values = 0);
std::shared_ptr<const secrets::CredentialCipher> select_credential_key(
    const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> ring, std::int64_t sealed_values,
    secrets::CredentialEncryptor& cell, std::chrono::milliseconds keyring_wait = kStartupKeyringWait);

}  // namespace orvo::auth
