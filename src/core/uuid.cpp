/*
 * Builds and checks UUID text. Both generators fill 16 bytes, one from random data and one from a
 * SHA-1 digest, then pass them through `uuid_text`, which stamps version and variant before
 * `uuid_bytes_text` writes the hexadecimal form. `uuid_v5` first runs `is_canonical_uuid` on its
 * namespace, because the digit parser does no checking of its own.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/evp.h>

#include "core/random.h"

namespace orvo::core {

namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

std::string uuid_text(UuidBytes b, std::uint8_t version) {
    // Only the high half of byte 6 is replaced: with version 4, 0xab becomes 0x4b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | (version << 4));
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10
    return uuid_bytes_text(b);
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::string uuid_bytes_text(const std::array<std::uint8_t, 16>& b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0f]);
    }
    return out;
}

std::string new_uuid_v4() {
    UuidBytes b{};
    fill_random(b);
    return uuid_text(b, 4);
}

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
    UuidBytes ns{};
    if (is_canonical_uuid(namespace_uuid)) {
        std::size_t n = 0;
        // Each turn reads two digits and steps over a hyphen first: at i = 8 it moves to 9 and
        // reads offsets 9 and 10. Hyphens sit only where a pair would start, so exactly 16 bytes
        // are written.
        for (std::size_t i = 0; i < namespace_uuid.size(); i += 2) {
            if (namespace_uuid[i] == '-') ++i;
            ns[n++] = static_cast<std::uint8_t>(hex_value(namespace_uuid[i]) << 4 | hex_value(namespace_uuid[i + 1]));
        }
    }
    std::string input(reinterpret_cast<const char*>(ns.data()), ns.size());
    input.append(name);
    std::array<std::uint8_t, 20> digest{};
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1 || len != digest.size()) {
        std::fprintf(stderr, "orvo: OpenSSL SHA-1 failed; stopping\n");
        std::abort();
    }
    UuidBytes b{};
    // The digest has 20 bytes; the last four are dropped.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = digest[i];
    return uuid_text(b, 5);
}

bool is_canonical_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace orvo::core
