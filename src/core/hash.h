#pragma once
// Digests: SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104), XXH3-64, and a
// constant-time comparison. Inputs are byte strings.
//
// SHA-256 and HMAC go through OpenSSL, which fails only when the library
// itself is unusable (no memory, no default provider); the process then stops
// (std::abort) with a message on standard error instead of handing out a
// wrong digest.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// SHA-256 over data that arrives in pieces (a file read in blocks).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view data);
    // 64 lower-case hexadecimal digits of everything given so far; the
    // stream is spent afterwards.
    std::string finish_hex();

private:
    void* ctx_;
};

Sha256Digest hmac_sha256(std::string_view key, std::string_view data);

// XXH3, 64-bit, seed 0. Not a cryptographic hash: for cache keys and
// change detection only.
std::uint64_t xxh3_64(std::string_view data);

// Equality of two byte strings in time that depends only on their lengths,
// never on where they differ. Strings of different lengths are unequal.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace orvo::core
