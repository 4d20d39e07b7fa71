/*
 * Seals short texts with AES-256-GCM, opens them again, and finds the 32-byte key that both
 * directions need. Sealing builds one buffer of nonce, ciphertext and tag and encodes it as
 * base64; opening decodes it, cuts it at the same offsets and hands out the text only after the
 * tag has verified. The key comes from the first usable source among two environment variables and
 * a key file, with a new random key as the last resort. The functions share no state, so a text
 * opens only if the caller passes the key it was sealed under.
 */
#include "secrets/credential_cipher.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>

#include "core/encoding.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/random.h"
#include "core/utf8.h"

namespace orvo::secrets {
namespace {

// Sealing and opening both compute their offsets from these two lengths, so a change makes texts
// already stored unreadable. A 2-byte plaintext seals to 12 + 2 + 16 = 30 bytes, which is 40
// base64 characters.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// GCM's bound on one message under one nonce: 2^36 - 32 bytes.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 36) - 32;

// Lets Ctx free the OpenSSL context on every return path, the early error returns included.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

CipherError aead_error() { return CipherError{kAeadError}; }

// A value read from the environment: the variable counts when it is set and
// valid UTF-8, the empty text included.
std::optional<std::string> secret_var(std::string_view name) {
    auto v = core::env::get(name);
    // A value that is not valid UTF-8 counts as unset, so the search goes on to the next source.
    if (!v || !core::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::expected<std::string, CipherError> encrypt_credential(const CredentialKey& key, std::string_view plaintext) {
    if (plaintext.size() > kMaxPlaintext) return std::unexpected(aead_error());
    std::string nonce = core::random_bytes(kNonceLen);
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(aead_error());
    // The first init only selects the cipher, because the nonce length has to be set before the
    // nonce itself is loaded. The second init passes a null cipher to keep that choice and
    // supplies key and nonce.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1) {
        return std::unexpected(aead_error());
    }
    std::string sealed = nonce;
    // The buffer gets its final size at once, so `out` stays valid while ciphertext and tag are
    // written straight into it.
    sealed.resize(kNonceLen + plaintext.size() + kTagLen);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + kNonceLen;
    // EVP takes int lengths: feed large inputs in pieces.
    std::size_t done = 0;
    // An input of 3 GiB goes through as three pieces of 1 GiB (1 << 30). An empty plaintext skips
    // the loop and seals to 28 bytes, nonce and tag alone.
    while (done < plaintext.size()) {
        int chunk = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
        int n = 0;
        if (EVP_EncryptUpdate(ctx.get(), out + done, &n, u8(plaintext) + done, chunk) != 1) {
            return std::unexpected(aead_error());
        }
        done += static_cast<std::size_t>(n);
    }
    int fin = 0;
    // GCM holds back no bytes, so the final step adds nothing to the output, but the tag can be
    // read only after it.
    if (EVP_EncryptFinal_ex(ctx.get(), out + done, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out + plaintext.size()) != 1) {
        return std::unexpected(aead_error());
    }
    return core::encode_base64(sealed);
}

std::expected<std::string, CipherError> decrypt_credential_bytes(const CredentialKey& key, std::string_view text) {
    auto sealed = core::decode_base64(text);
    if (!sealed) return std::unexpected(CipherError{sealed.error().message()});
    if (sealed->size() < kNonceLen) return std::unexpected(CipherError{kDataTooShort});
    // This check also protects the subtraction below: from 28 bytes on, the body length cannot
    // wrap around. Exactly 28 bytes is a sealed empty text.
    if (sealed->size() < kNonceLen + kTagLen) return std::unexpected(aead_error());
    std::string_view all(*sealed);
    std::string_view nonce = all.substr(0, kNonceLen);
    std::string_view body = all.substr(kNonceLen, all.size() - kNonceLen - kTagLen);
    // A copy and not a view, since the control call that sets the tag takes a pointer to non-const
    // data.
    std::string tag(all.substr(all.size() - kTagLen));

    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(aead_error());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1) {
        return std::unexpected(aead_error());
    }
    std::string plain(body.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::size_t done = 0;
    while (done < body.size()) {
        int chunk = static_cast<int>(std::min<std::size_t>(body.size() - done, 1 << 30));
        int n = 0;
        if (EVP_DecryptUpdate(ctx.get(), out + done, &n, u8(body) + done, chunk) != 1) {
            return std::unexpected(aead_error());
        }
        done += static_cast<std::size_t>(n);
    }
    // OpenSSL checks the tag in constant time in the final step.
    int fin = 0;
    // The expected tag has to be set before the final step, which compares it and fails on a
    // mismatch. Until then `plain` holds unverified bytes.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + done, &fin) != 1) {
        // Nothing of an unauthenticated plaintext leaves this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(aead_error());
    }
    return plain;
}

CredentialKey key_from_secret(std::string_view secret) {
    core::Sha256Digest d = core::sha256(secret);
    CredentialKey key;
    // A SHA-256 digest is 32 bytes, exactly the key's size, so a secret of any length fills the
    // whole key.
    std::memcpy(key.data(), d.data(), key.size());
    return key;
}

std::expected<std::string, CipherError> CredentialCipher::decrypt(std::string_view text) const {
    auto bytes = decrypt_bytes(text);
    if (!bytes) return bytes;
    // Runs only on bytes whose tag has verified; callers that need arbitrary bytes use
    // decrypt_bytes instead.
    if (auto v = core::validate_utf8(*bytes); !v) return std::unexpected(CipherError{v.error().message()});
    return bytes;
}

std::optional<LoadedKey> find_credential_key(const std::filesystem::path& data_dir) {
    LoadedKey loaded;
    if (auto v = secret_var("MCP_ENCRYPTION_KEY")) {
        loaded.key = key_from_secret(*v);
        loaded.source = KeySource::McpEncryptionKeyVar;
        return loaded;
    }
    if (auto v = secret_var("JWT_SECRET")) {
        loaded.key = key_from_secret(*v);
        loaded.source = KeySource::JwtSecretVar;
        return loaded;
    }
    const auto path = data_dir / kCredentialKeyFile;
    if (auto bytes = core::read_file(path); bytes) {
        // Only a file of exactly 32 bytes counts. One with a trailing newline has 33 and is passed
        // over, as a missing file is.
        const bool fits = bytes->size() == loaded.key.size();
        if (fits) std::memcpy(loaded.key.data(), bytes->data(), loaded.key.size());
        // The buffer is wiped whether or not it fits, so this has to stay after the copy and
        // before the return.
        OPENSSL_cleanse(bytes->data(), bytes->size());
        if (fits) {
            loaded.source = KeySource::KeyFile;
            return loaded;
        }
    }
    return std::nullopt;
}

LoadedKey load_credential_key(const std::filesystem::path& data_dir) {
    if (auto found = find_credential_key(data_dir)) return *found;
    LoadedKey loaded;
    const auto path = data_dir / kCredentialKeyFile;
    std::string fresh = core::random_bytes(loaded.key.size());
    std::memcpy(loaded.key.data(), fresh.data(), loaded.key.size());
    loaded.source = KeySource::Generated;
    // The key is returned even if the write fails. It then exists only in this result, and a later
    // process cannot read it back from the file.
    loaded.written = core::write_first_file(path, fresh, 0600).has_value();
    OPENSSL_cleanse(fresh.data(), fresh.size());
    return loaded;
}

}  // namespace orvo::secrets
