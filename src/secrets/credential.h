#pragma once
// Secrets kept in the database on the user's behalf: stored as "enc:" and
// the sealed base64 text (credential_cipher.h) under the process's master
// key. A stored value without the prefix is plain text and passes unchanged.
//
//   secrets::init_encryptor(key);                    // once, at server start-up
//   auto stored = secrets::encrypt_secret("token");  // "enc:..." or an error text
//   auto plain = secrets::decrypt_secret(*stored);
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "secrets/credential_cipher.h"

namespace orvo::secrets {

inline constexpr std::string_view kEncryptedPrefix = "enc:";
inline constexpr const char* kEncryptorNotInitialized = "credential encryptor not initialized";

// Why a value was not sealed: there is no key (none set, or the deferred
// maker's reason), or the cipher failed ("encryption failed: ...").
struct SealError {
    enum class Kind : std::uint8_t { NoKey, Cipher };
    Kind kind = Kind::NoKey;
    std::string message;

    bool is(Kind k) const { return kind == k; }
    const std::string& to_string() const { return message; }
};

// A key cell that is set at most once; later keys are refused and the first
// stays. The process has one (below); tests make their own.
class CredentialEncryptor {
public:
    // Makes the key when it is first needed, or says why it could not keep
    // one.
    using KeyMaker = std::function<std::expected<CredentialKey, std::string>()>;

    // True when this call set the key; false (and a debug message) when a
    // key was already set.
    bool init(const CredentialKey& key);
    bool initialized() const;

    // For a cell left without a key because the master key was lost while
    // sealed values exist: the first encrypt makes the key with `maker` (a
    // secret is being entered again), and a failed maker is asked again at
    // the next encrypt. Opening never makes a key. No effect once a key is
    // set.
    void defer_key(KeyMaker maker);

    // "enc:" + base64, or "credential encryptor not initialized" (or the
    // deferred maker's reason), or "encryption failed: crypto error: ...".
    std::expected<std::string, std::string> encrypt(std::string_view plaintext) const;
    // The same with the reason of a failure.
    std::expected<std::string, SealError> seal(std::string_view plaintext) const;

    // The empty text and texts without the "enc:" prefix come back as they
    // are; otherwise "credential encryptor not initialized",
    // "decryption failed: crypto error: ..." or
    // "invalid UTF-8 after decryption: ...".
    std::expected<std::string, std::string> decrypt(std::string_view stored) const;

    // The cipher over the key, shared with the MCP client; null before init.
    std::shared_ptr<const CredentialCipher> cipher() const;

private:
    // The cipher, made first by the deferred maker when there is one.
    std::expected<std::shared_ptr<const CredentialCipher>, std::string> cipher_for_sealing() const;

    mutable std::mutex mu_;
    mutable std::shared_ptr<const CredentialCipher> cipher_;
    mutable KeyMaker maker_;
};

// The process-wide cell.
CredentialEncryptor& credential_encryptor();

bool init_encryptor(const CredentialKey& key);

// Names of headers and parameters that hold a secret: "token", "secret",
// "key", "password" or "credential" anywhere in the name, in any letter
// case ("accessToken", "clientSecret", "x-api-key", "key"). Stored documents
// use the word rule of secrets/secret_members.h instead.
bool is_secret_name(std::string_view name);
std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext);
std::expected<std::string, std::string> decrypt_secret(std::string_view stored);

}  // namespace orvo::secrets
