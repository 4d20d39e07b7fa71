/*
 * Holds one cipher behind a mutex and uses it to turn plain text into prefixed sealed text and
 * back. Sealing may create the cipher through the deferred maker, while opening only reads the one
 * already there. Both take a shared pointer under the lock and do the cipher work after releasing
 * it. The free functions at the end forward to a single process-wide cell, so a key set there
 * serves all their callers.
 */
#include "secrets/credential.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::secrets {
namespace {

const core::Logger& credential_log() {
    static const core::Logger log("orvo_auth::credential");
    return log;
}

}  // namespace

bool CredentialEncryptor::init(const CredentialKey& key) {
    std::lock_guard lock(mu_);
    if (cipher_) {
        credential_log().debug("credential encryptor already initialized");
        return false;
    }
    cipher_ = std::make_shared<const CredentialCipher>(key);
    // A maker deferred earlier is dropped, since its key must not compete with this one.
    maker_ = nullptr;
    return true;
}

bool CredentialEncryptor::initialized() const { return cipher() != nullptr; }

std::shared_ptr<const CredentialCipher> CredentialEncryptor::cipher() const {
    std::lock_guard lock(mu_);
    return cipher_;
}

void CredentialEncryptor::defer_key(KeyMaker maker) {
    std::lock_guard lock(mu_);
    if (!cipher_) maker_ = std::move(maker);
}

// Const because sealing calls it, yet it can fill the mutable cell. The maker runs with the
// non-recursive mutex held, so it must not call back into this cell or it would deadlock.
std::expected<std::shared_ptr<const CredentialCipher>, std::string> CredentialEncryptor::cipher_for_sealing() const {
    std::lock_guard lock(mu_);
    if (cipher_) return cipher_;
    if (!maker_) return std::unexpected(std::string(kEncryptorNotInitialized));
    // Under the lock: two first writes at once make one key.
    auto key = maker_();
    // Returning before the maker is cleared is what lets the next seal try again.
    if (!key) return std::unexpected(std::move(key.error()));
    cipher_ = std::make_shared<const CredentialCipher>(*key);
    maker_ = nullptr;
    return cipher_;
}

// Text that is empty or already prefixed gets no special treatment and is sealed too.
std::expected<std::string, SealError> CredentialEncryptor::seal(std::string_view plaintext) const {
    auto c = cipher_for_sealing();
    if (!c) return std::unexpected(SealError{SealError::Kind::NoKey, std::move(c.error())});
    auto sealed = (*c)->encrypt(plaintext);
    if (!sealed)
        return std::unexpected(SealError{SealError::Kind::Cipher, "encryption failed: " + sealed.error().to_string()});
    return std::string(kEncryptedPrefix) + *sealed;
}

std::expected<std::string, std::string> CredentialEncryptor::encrypt(std::string_view plaintext) const {
    auto sealed = seal(plaintext);
    if (!sealed) return std::unexpected(std::move(sealed.error().message));
    return std::move(*sealed);
}

std::expected<std::string, std::string> CredentialEncryptor::decrypt(std::string_view stored) const {
    if (stored.empty()) return std::string();
    // For example, "abc" returns as it is, while "enc:abc" hands "abc" to the cipher.
    if (!stored.starts_with(kEncryptedPrefix)) return std::string(stored);
    auto c = cipher();
    if (!c) return std::unexpected(std::string(kEncryptorNotInitialized));
    auto bytes = c->decrypt_bytes(stored.substr(kEncryptedPrefix.size()));
    if (!bytes) return std::unexpected("decryption failed: " + bytes.error().to_string());
    if (auto v = core::validate_utf8(*bytes); !v) {
        return std::unexpected("invalid UTF-8 after decryption: " + v.error().message());
    }
    return std::move(*bytes);
}

CredentialEncryptor& credential_encryptor() {
    static CredentialEncryptor cell;
    return cell;
}

bool init_encryptor(const CredentialKey& key) { return credential_encryptor().init(key); }

// Plain substring search on the lowercased name, so "X-Api-Key" matches through "key", and so does
// "monkey".
bool is_secret_name(std::string_view name) {
    const std::string lower = core::ascii_lowercase(name);
    for (std::string_view part : {"token", "secret", "key", "password", "credential"})
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext) {
    return credential_encryptor().encrypt(plaintext);
}

std::expected<std::string, std::string> decrypt_secret(std::string_view stored) {
    return credential_encryptor().decrypt(stored);
}

}  // namespace orvo::secrets
