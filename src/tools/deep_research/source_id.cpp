/*
 * Turns a URL into a fixed-width name, which extract_source uses for task ids and file names.
 * Input words are assembled byte by byte, so the result does not depend on the host's byte order.
 */
#include "tools/deep_research/source_id.h"

#include <cstdint>
#include <cstdio>

namespace orvo::tools::deep_research {

namespace {

// b must stay within 1 to 63, because a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void block(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// SipHash-1-3 with both keys zero (the key words xor into the constants).
std::uint64_t siphash13(std::string_view bytes) {
    SipState s;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        // Without the unsigned cast, a byte above 0x7F could sign-extend and set the higher bits
        // of m.
        for (int b = 0; b < 8; ++b) m |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
        s.block(m);
    }
    // The low byte of the length takes the top byte; the tail has at most 7 bytes, so they never
    // overlap.
    std::uint64_t last = std::uint64_t(n & 0xff) << 56;
    for (std::size_t b = 0; i + b < n; ++b) last |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    s.block(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::string source_id(std::string_view url) {
    std::string bytes(url);
    bytes.push_back(static_cast<char>(0xFF));
    // Sixteen digits and the terminator.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
    return buf;
}

}  // namespace orvo::tools::deep_research
