#pragma once
// Ed25519 public keys and signature checks (RFC 8032, pure Ed25519, no
// context), on OpenSSL. OpenSSL loads any 32 bytes as a public key, so
// decoding a key also checks that it is a point of the curve.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qapp/qapp_error.h"

namespace orvo::qapp {

struct Ed25519PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const Ed25519PublicKey&) const = default;
};

// 32 bytes that decode to a point of the curve (RFC 8032 5.1.3); else a
// Signing error saying why not, e.g. "y coordinate out of range", "not a
// point on the curve".
QappResult<Ed25519PublicKey> decode_ed25519_public_key(std::string_view bytes);

// Whether `signature` (64 bytes, R then S) signs `message` under `key`;
// S must be below the group order. Any other signature length is false.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace orvo::qapp
