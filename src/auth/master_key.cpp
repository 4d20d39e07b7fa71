#include "auth/master_key.h"

#include <cstring>
#include <openssl/crypto.h>

#include "auth/credential.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/log.h"

namespace orvo::auth {
namespace {

const core::Logger& keyring_log() {
    static const core::Logger log("orvo_auth::keyring");
    return log;
}

const core::Logger& server_log() {
    static const core::Logger log("orvo_server");
    return log;
}

std::string key_hex(const CredentialKey& key) {
    return core::encode_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace

KeyringRead read_master_key(platform::Keyring& ring) {
    auto entry = ring.entry(kKeyringService, kKeyringAccount);
    if (!entry) {
        keyring_log().warn("failed to create keyring entry", {{"error", entry.error()}});
        return {KeyringRead::Outcome::OpenFailed, entry.error()};
    }
    auto pw = (*entry)->get_password();
    if (!pw) {
        keyring_log().warn("failed to read from keyring", {{"error", pw.error()}});
        return {KeyringRead::Outcome::ReadFailed, pw.error()};
    }
    if (!*pw) {
        keyring_log().debug("no master key in keyring");
        return {KeyringRead::Outcome::NoEntry, {}};
    }
    keyring_log().debug("retrieved master key from keyring");
    return {KeyringRead::Outcome::Found, std::move(**pw)};
}

std::optional<std::string> get_master_key(platform::Keyring& ring) {
    KeyringRead r = read_master_key(ring);
    if (r.outcome != KeyringRead::Outcome::Found) return std::nullopt;
    return std::move(r.text);
}

std::expected<void, std::string> store_master_key(platform::Keyring& ring, std::string_view text) {
    auto entry = ring.entry(kKeyringService, kKeyringAccount);
    if (!entry) return std::unexpected("keyring entry error: " + entry.error());
    if (auto w = (*entry)->set_password(text); !w) return std::unexpected("keyring set error: " + w.error());
    keyring_log().debug("stored master key in keyring");
    return {};
}

bool keychain_available(platform::Keyring& ring) {
    auto entry = ring.entry(kKeyringService, kKeyringAccount);
    if (!entry) return false;
    return (*entry)->get_password().has_value();
}

CredentialKey key_from_keyring_text(std::string_view text) {
    if (text.size() == 64) {
        if (auto bytes = core::decode_hex(text); bytes && bytes->size() == 32) {
            CredentialKey key;
            std::memcpy(key.data(), bytes->data(), key.size());
            OPENSSL_cleanse(bytes->data(), bytes->size());
            return key;
        }
    }
    return key_from_secret(text);
}

std::optional<CredentialKey> resolve_master_key(const std::filesystem::path& data_dir, platform::Keyring& ring) {
    KeyringRead read = read_master_key(ring);
    switch (read.outcome) {
    case KeyringRead::Outcome::Found: {
        CredentialKey key = key_from_keyring_text(read.text);
        OPENSSL_cleanse(read.text.data(), read.text.size());
        // A key file that disagrees is left as it is (it may hold the only
        // copy of an older key), but not silently.
        if (auto file = core::read_file(data_dir / kCredentialKeyFile);
            file && file->size() == key.size() && std::memcmp(file->data(), key.data(), key.size()) != 0) {
            keyring_log().warn("key file differs from the keyring's master key; the keyring's key is used",
                               {{"file", (data_dir / kCredentialKeyFile)}});
        }
        return key;
    }
    case KeyringRead::Outcome::ReadFailed:
        // The store is there but would not give its item: making or taking
        // another key now would strand every secret sealed under the stored
        // one. Stored credentials stay unavailable until the store answers.
        keyring_log().error("keyring holds a master key that cannot be read; stored credentials are disabled",
                            {{"error", read.text}});
        return std::nullopt;
    case KeyringRead::Outcome::OpenFailed:
    case KeyringRead::Outcome::NoEntry: break;
    }

    LoadedKey loaded = load_credential_key(data_dir);
    bool kept_in_keyring = false;
    if (keychain_available(ring)) {
        std::string hex = key_hex(loaded.key);
        auto stored = store_master_key(ring, hex);
        OPENSSL_cleanse(hex.data(), hex.size());
        if (stored) {
            server_log().info("stored master encryption key in OS keyring");
            kept_in_keyring = true;
        } else {
            server_log().warn("failed to store master key in keyring: " + stored.error());
        }
    }
    if (loaded.source == KeySource::Generated && !loaded.written && !kept_in_keyring) {
        // A key nobody can find again would seal secrets that the next start
        // cannot open.
        keyring_log().error("master key could be kept neither in the keyring nor in the key file; stored "
                            "credentials are disabled",
                            {{"file", (data_dir / kCredentialKeyFile)}});
        return std::nullopt;
    }
    return loaded.key;
}

std::shared_ptr<const CredentialCipher> select_credential_key(const std::filesystem::path& data_dir,
                                                              platform::Keyring& ring) {
    auto key = resolve_master_key(data_dir, ring);
    if (!key) return nullptr;
    init_encryptor(*key);
    // The cell keeps its first key; the cipher handed out is always the one
    // in force.
    return credential_encryptor().cipher();
}

std::shared_ptr<const CredentialCipher> select_credential_key(const std::filesystem::path& data_dir) {
    return select_credential_key(data_dir, *platform::system_keyring());
}

}  // namespace orvo::auth
