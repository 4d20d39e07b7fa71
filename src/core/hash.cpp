/*
 * Wraps OpenSSL's SHA-256 and HMAC-SHA256 and xxHash's XXH3 behind functions over byte strings.
 * Whole inputs go through one-shot calls; for data in pieces, a Sha256Stream opens an OpenSSL
 * context, update feeds it and finish_hex closes the digest, after which the context takes no more
 * data. A failing OpenSSL call ends in crypto_failed, which does not return, so callers have no
 * error to check.
 */
#include "core/hash.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include "core/encoding.h"

namespace orvo::core {

namespace {

[[noreturn]] void crypto_failed(const char* what) {
    std::fprintf(stderr, "orvo: OpenSSL %s failed; stopping\n", what);
    std::abort();
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
    Sha256Digest out{};
    unsigned int len = 0;
    // The reported length must fill the 32-byte array exactly; a shorter digest would leave zero
    // bytes at its end that look like part of the result.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
        crypto_failed("SHA-256");
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256Digest d = sha256(data);
    return encode_hex({reinterpret_cast<const char*>(d.data()), d.size()});
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        crypto_failed("SHA-256");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view data) {
    // An empty piece adds nothing to the digest, and a default string_view holds a null pointer,
    // so it never reaches OpenSSL.
    if (data.empty()) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) crypto_failed("SHA-256");
}

std::string Sha256Stream::finish_hex() {
    Sha256Digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != out.size())
        crypto_failed("SHA-256");
    return encode_hex({reinterpret_cast<const char*>(out.data()), out.size()});
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
    Sha256Digest out{};
    std::size_t len = 0;
    // An empty key or message is valid; OpenSSL wants non-null pointers for them.
    static const unsigned char empty = 0;
    const void* k = key.empty() ? &empty : static_cast<const void*>(key.data());
    const unsigned char* d = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(), d, data.size(), out.data(), out.size(),
                  &len) == nullptr ||
        len != out.size())
        crypto_failed("HMAC-SHA256");
    return out;
}

std::uint64_t xxh3_64(std::string_view data) { return XXH3_64bits(data.data(), data.size()); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal without a comparison, which keeps their possibly null pointers
    // away from CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvo::core
