// The envelope of package files: any bytes are either refused with an
// extraction error or give exactly the file's tail as the payload; a file
// the harness signs itself always passes, and one changed byte never does.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hash.h"
#include "fuzz_support.h"
#include "qapp/package/envelope.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

namespace {

EVP_PKEY* signer = nullptr;
qapp::Ed25519PublicKey key;

std::string sign(const std::string& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signer);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    std::array<unsigned char, 32> seed{};
    seed.fill(0x42);
    signer = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    std::string pub(32, '\0');
    size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(signer, reinterpret_cast<unsigned char*>(pub.data()), &len);
    key = *qapp::decode_ed25519_public_key(pub);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    auto r = qapp::read_qapp_payload(file, key);
    if (qapp::is_plain_archive(file)) {
        ORVO_FUZZ_CHECK(r && *r == file);
    } else if (r) {
        ORVO_FUZZ_CHECK(size >= qapp::envelope_header_size && file.starts_with("QAPP"));
        ORVO_FUZZ_CHECK(*r == file.substr(qapp::envelope_header_size));
    } else {
        ORVO_FUZZ_CHECK(r.error().kind == qapp::QappErrorKind::Extraction);
    }
    // The input as the payload of an envelope signed here.
    auto digest = orvo::core::sha256(file);
    std::string signed_part(reinterpret_cast<const char*>(digest.data()), digest.size());
    signed_part += file;
    std::string env = "QAPP\x01" + sign(signed_part) + signed_part;
    auto good = qapp::verify_qapp_envelope(env, key);
    ORVO_FUZZ_CHECK(good && *good == file);
    std::string bad = env;
    bad[(size * 7919) % bad.size()] ^= 0x01;
    ORVO_FUZZ_CHECK(!qapp::verify_qapp_envelope(bad, key));
    return 0;
}
