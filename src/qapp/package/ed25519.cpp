/*
 * Decodes Ed25519 public keys with a test that they lie on the curve, and verifies signatures
 * through OpenSSL's EVP interface. Decoding copies the bytes and passes them to check_point, which
 * works out whether an x exists for the encoded y without computing it. Verification takes a key
 * as it stands and does not repeat that test, so keys should come from the decoder.
 */
#include "qapp/package/ed25519.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace orvo::qapp {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// The decompression of RFC 8032 5.1.3 up to the square root: y below p and
// (y^2 - 1) / (d y^2 + 1) a square modulo p (zero included, where the sign
// bit must then be clear).
std::expected<void, std::string> check_point(const std::array<std::uint8_t, 32>& enc) {
    std::array<std::uint8_t, 32> le = enc;
    // The encoding is little-endian, so the top bit of the last byte is bit 255, the sign of x;
    // the other 255 bits are y. A last byte of 0x81 gives sign = true and leaves 0x01.
    bool sign = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), e = bn(), one = bn();
    if (!ctx || !p || !y || !d || !t || !u || !v || !e || !one) return std::unexpected("out of memory");
    // p = 2^255 - 19
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_lebin2bn(le.data(), static_cast<int>(le.size()), y.get());
    // With the sign bit cleared, the values from p to 2^255 - 1 remain possible, 19 in number.
    // Each would be a second encoding of a smaller y, so they are refused.
    if (BN_cmp(y.get(), p.get()) >= 0) return std::unexpected("y coordinate out of range");
    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return std::unexpected("arithmetic failure");
    BN_set_word(t.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    // d holds 121665 / 121666 at this point; p - d turns it into the negative modulo p.
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
    BN_one(one.get());
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());             // y^2
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());  // y^2 - 1
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());  // d y^2 + 1
    // Happens for y = 1 and y = p - 1, where x is 0. It must be settled before the power test
    // below, which gives 0 and not 1 for a zero.
    if (BN_is_zero(u.get())) {
        if (sign) return std::unexpected("x is zero but the sign bit is set");
        return {};
    }
    // u / v is a square when (u v^-1)^((p-1)/2) = 1.
    if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return std::unexpected("not a point on the curve");
    BN_mod_mul(u.get(), u.get(), v.get(), p.get(), ctx.get());
    // e becomes (p - 1) / 2, exact because p is odd. The same test modulo 13 uses e = 6: 4^6
    // leaves 1, so 4 is a square, while 2^6 leaves 12, so 2 is not.
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 1);
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), u.get(), e.get(), p.get(), ctx.get());
    if (!BN_is_one(t.get())) return std::unexpected("not a point on the curve");
    return {};
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

QappResult<Ed25519PublicKey> decode_ed25519_public_key(std::string_view bytes) {
    if (bytes.size() != 32)
        return std::unexpected(QappError::signing("a public key is 32 bytes, not " + std::to_string(bytes.size())));
    Ed25519PublicKey key;
    for (std::size_t i = 0; i < 32; ++i) key.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    if (auto ok = check_point(key.bytes); !ok) return std::unexpected(QappError::signing(ok.error()));
    return key;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL takes the whole message in
    // one call for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result can be negative on an error, so it is compared with 1 and not used as a truth
    // value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace orvo::qapp
