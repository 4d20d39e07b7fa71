#pragma once
// The cipher of stored credentials: AES-256-GCM with a fresh 96-bit nonce,
// no associated data and a 128-bit tag, written as standard padded base64 of
// nonce || ciphertext || tag. One key (the master key) serves the whole
// process; the MCP client and the stored-secret functions (credential.h)
// share it.
//
//   CredentialCipher cipher(key);
//   auto sealed = cipher.encrypt("sk-...");        // base64 text
//   auto plain = cipher.decrypt(*sealed);
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::secrets {

using CredentialKey = std::array<std::uint8_t, 32>;

// A failure of the cipher or of its text form; shown as "crypto error: {}".
struct CipherError {
    std::string message;  // "data too short", "aead::Error", a decoder's text, ...
    std::string to_string() const { return "crypto error: " + message; }
    bool operator==(const CipherError&) const = default;
};

inline constexpr const char* kAeadError = "aead::Error";
inline constexpr const char* kDataTooShort = "data too short";
inline constexpr const char* kInvalidKeyLength = "Invalid Length";

// Seals `plaintext` under `key`; fails only for plaintexts beyond GCM's
// limit (2^36 bytes) or when the cipher library cannot run.
std::expected<std::string, CipherError> encrypt_credential(const CredentialKey& key, std::string_view plaintext);

// Opens a sealed text. The base64 must be canonical (padding present and
// right, no stray bits, nothing else); fewer than 12 bytes is "data too
// short"; a short body or a tag that does not verify is "aead::Error".
std::expected<std::string, CipherError> decrypt_credential_bytes(const CredentialKey& key, std::string_view text);

// SHA-256 of the text's bytes, used as a key.
CredentialKey key_from_secret(std::string_view secret);

class CredentialCipher {
public:
    explicit CredentialCipher(const CredentialKey& key) : key_(key) {}

    std::expected<std::string, CipherError> encrypt(std::string_view plaintext) const {
        return encrypt_credential(key_, plaintext);
    }
    std::expected<std::string, CipherError> decrypt_bytes(std::string_view text) const {
        return decrypt_credential_bytes(key_, text);
    }
    // decrypt_bytes, then the UTF-8 check (its message names the index).
    std::expected<std::string, CipherError> decrypt(std::string_view text) const;

    const CredentialKey& key() const { return key_; }

private:
    CredentialKey key_;
};

// Where load_credential_key found its key.
enum class KeySource { McpEncryptionKeyVar, JwtSecretVar, KeyFile, Generated };

struct LoadedKey {
    CredentialKey key{};
    KeySource source = KeySource::Generated;
    // Generated only: whether the new key reached the key file.
    bool written = false;
};

// The key file's name in the data directory: 32 raw bytes, mode 0600.
inline constexpr const char* kCredentialKeyFile = ".mcp-key";

// The key given by the environment or the key file (the first three sources
// of load_credential_key), or none.
std::optional<LoadedKey> find_credential_key(const std::filesystem::path& data_dir);

// The key used when no keyring holds one: SHA-256 of MCP_ENCRYPTION_KEY when
// set (the empty value too), else of JWT_SECRET, else the 32 bytes of the key
// file, else 32 new random bytes written to the key file (0600 from the
// start, replaced atomically). Never fails; a failed write shows in
// `written`.
LoadedKey load_credential_key(const std::filesystem::path& data_dir);

}  // namespace orvo::secrets
