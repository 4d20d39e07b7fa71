#include "auth/master_key.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <openssl/crypto.h>

#include "secrets/credential.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/random.h"

namespace orvo::auth {

// The sealing this file finds and installs the key for.
using namespace secrets;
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
        keyring_log().warn("failed to create keyring entry", {{"error", entry.error().message()}});
        return {KeyringRead::Outcome::OpenFailed, entry.error().message()};
    }
    auto pw = (*entry)->get_password();
    if (!pw) {
        keyring_log().warn("failed to read from keyring", {{"error", pw.error().message()}});
        return {KeyringRead::Outcome::ReadFailed, pw.error().message()};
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
    if (!entry) return std::unexpected("keyring entry error: " + entry.error().message());
    if (auto w = (*entry)->set_password(text); !w) return std::unexpected("keyring set error: " + w.error().message());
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

MasterKeyFinding find_master_key(const std::filesystem::path& data_dir, platform::Keyring& ring,
                                 std::int64_t sealed_values) {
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
        return {key, false};
    }
    case KeyringRead::Outcome::ReadFailed:
        // The store is there but would not give its item: making or taking
        // another key now would strand every secret sealed under the stored
        // one. Stored credentials stay unavailable until the store answers.
        keyring_log().error("keyring holds a master key that cannot be read; stored credentials are disabled",
                            {{"error", read.text}});
        return {};
    case KeyringRead::Outcome::OpenFailed:
    case KeyringRead::Outcome::NoEntry: break;
    }

    std::optional<LoadedKey> found = find_credential_key(data_dir);
    if (!found && sealed_values != 0) {
        // The key that sealed them is gone. A new one would open none of
        // them and, once written, replace the lost one for good (a key file
        // restored from a backup could no longer be used): none is made
        // until a credential is entered again.
        keyring_log().error(
            "master key not found (no keyring item, no MCP_ENCRYPTION_KEY or JWT_SECRET, and the key file is "
            "missing or unreadable) while the database holds sealed credentials: they cannot be opened and must "
            "be entered again; no new key is made until one is",
            {{"file", (data_dir / kCredentialKeyFile)}, {"sealed_values", sealed_values}});
        return {std::nullopt, true};
    }
    LoadedKey loaded = found ? *found : load_credential_key(data_dir);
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
        return {};
    }
    return {loaded.key, false};
}

std::optional<CredentialKey> resolve_master_key(const std::filesystem::path& data_dir, platform::Keyring& ring) {
    return find_master_key(data_dir, ring, 0).key;
}

std::expected<CredentialKey, std::string> make_replacement_key(const std::filesystem::path& data_dir,
                                                               platform::Keyring& ring) {
    const auto path = data_dir / kCredentialKeyFile;
    std::string fresh = core::random_bytes(CredentialKey{}.size());
    CredentialKey key;
    std::memcpy(key.data(), fresh.data(), key.size());

    bool kept = false;
    if (keychain_available(ring)) {
        std::string hex = key_hex(key);
        kept = store_master_key(ring, hex).has_value();
        OPENSSL_cleanse(hex.data(), hex.size());
    }
    // An existing file may be the lost key itself (unreadable for now, or
    // damaged): it is never replaced.
    std::error_code ec;
    const bool file_there = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    if (!file_there && core::write_file_atomic(path, fresh, 0600)) kept = true;
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (!kept) {
        keyring_log().error("a new master key could be kept neither in the keyring nor in the key file; the "
                            "credential is not stored",
                            {{"file", path}, {"key_file_exists", file_there}});
        return std::unexpected(std::string(file_there ? "the master key is lost and a new one cannot be kept: the key "
                                                        "file exists but cannot be read (it is left as it is)"
                                                      : "the master key is lost and a new one cannot be kept"));
    }
    keyring_log().warn("made a new master key for a credential entered again; credentials sealed under the lost key "
                       "stay unreadable until they are entered again",
                       {{"file", path}});
    return key;
}

namespace {

// What find_master_key found, set in `cell`.
void apply_finding(const MasterKeyFinding& found, const std::filesystem::path& data_dir,
                   const std::shared_ptr<platform::Keyring>& ring, CredentialEncryptor& cell) {
    if (found.key) {
        cell.init(*found.key);
    } else if (found.lost) {
        cell.defer_key([data_dir, ring]() { return make_replacement_key(data_dir, *ring); });
    }
}

// The keyring's side of a key already in force from the key file: stored
// there when the keyring has none. A keyring holding another key is
// reported and left alone; the key in force never changes under what it
// sealed.
void settle_keyring(platform::Keyring& ring, const CredentialKey& key) {
    KeyringRead read = read_master_key(ring);
    switch (read.outcome) {
    case KeyringRead::Outcome::Found: {
        const CredentialKey held = key_from_keyring_text(read.text);
        OPENSSL_cleanse(read.text.data(), read.text.size());
        if (std::memcmp(held.data(), key.data(), key.size()) != 0) {
            keyring_log().warn("the keyring holds another master key than the key file; the key file's key stays "
                               "in use and the keyring's item is left as it is");
        }
        return;
    }
    case KeyringRead::Outcome::NoEntry: {
        std::string hex = key_hex(key);
        auto stored = store_master_key(ring, hex);
        OPENSSL_cleanse(hex.data(), hex.size());
        if (stored) {
            server_log().info("stored master encryption key in OS keyring");
        } else {
            server_log().warn("failed to store master key in keyring: " + stored.error());
        }
        return;
    }
    case KeyringRead::Outcome::OpenFailed:
    case KeyringRead::Outcome::ReadFailed: return;  // logged by read_master_key; the file keeps the key
    }
}

}  // namespace

std::shared_ptr<const CredentialCipher> select_credential_key(const std::filesystem::path& data_dir,
                                                              std::shared_ptr<platform::Keyring> ring,
                                                              std::int64_t sealed_values, CredentialEncryptor& cell,
                                                              std::chrono::milliseconds keyring_wait) {
    // A key from the environment or the key file, or a new one written to
    // the key file while nothing is sealed, serves at once; the keyring,
    // which may be waiting on a prompt, learns it afterwards.
    std::optional<LoadedKey> fast = find_credential_key(data_dir);
    if (!fast && sealed_values == 0) {
        if (LoadedKey made = load_credential_key(data_dir); made.written) fast = made;
    }
    if (fast) {
        cell.init(fast->key);
        std::thread([ring, key = fast->key]() mutable {
            settle_keyring(*ring, key);
            OPENSSL_cleanse(key.data(), key.size());
        }).detach();
        return cell.cipher();
    }

    // The keyring may hold the only copy: it is asked, but a start waits
    // for it only so long; an answer that comes later still sets the key.
    struct Search {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        MasterKeyFinding found;
    };
    auto search = std::make_shared<Search>();
    std::thread([search, data_dir, ring, sealed_values, &cell] {
        MasterKeyFinding found = find_master_key(data_dir, *ring, sealed_values);
        std::lock_guard lk(search->mu);
        if (search->abandoned) {
            // Only the process-wide cell outlives the start that asked.
            if (found.key) keyring_log().info("the keyring answered after start-up; stored credentials can be opened");
            apply_finding(found, data_dir, ring, cell);
        }
        search->found = found;
        search->done = true;
        search->cv.notify_all();
    }).detach();
    std::unique_lock lk(search->mu);
    if (!search->cv.wait_for(lk, keyring_wait, [&] { return search->done; })) {
        search->abandoned = true;
        keyring_log().warn("the keyring has not answered; stored credentials stay closed until it does",
                           {{"waited_ms", keyring_wait.count()}});
        return cell.cipher();
    }
    apply_finding(search->found, data_dir, ring, cell);
    // The cell keeps its first key; the cipher handed out is always the one
    // in force (none while the key is lost).
    return cell.cipher();
}

std::shared_ptr<const CredentialCipher> select_credential_key(const std::filesystem::path& data_dir,
                                                              std::int64_t sealed_values) {
    return select_credential_key(data_dir, platform::system_keyring(), sealed_values, credential_encryptor(),
                                 kStartupKeyringWait);
}

}  // namespace orvo::auth
