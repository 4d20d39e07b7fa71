#include "core/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <sys/random.h>

#include <openssl/rand.h>

namespace orvo::core {

namespace {

[[noreturn]] void random_source_failed(const char* what, int err) {
    std::fprintf(stderr, "orvo: the system random source failed (%s, errno %d); stopping\n", what, err);
    std::abort();
}

// getrandom(2) without GRND_NONBLOCK waits until the kernel pool is seeded
// once at boot and then never blocks; requests may return fewer bytes than
// asked (above 256 bytes) or be interrupted by a signal, so loop.
// Where the call does not exist (old kernels, seccomp filters that refuse
// it), OpenSSL's generator, seeded from the system, takes over.
void fill(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got > 0) {
            p += got;
            n -= static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        int err = got < 0 ? errno : 0;
        if (err == ENOSYS || err == EPERM) {
            while (n > 0) {
                int chunk = n > static_cast<std::size_t>(std::numeric_limits<int>::max())
                                ? std::numeric_limits<int>::max()
                                : static_cast<int>(n);
                if (RAND_bytes(p, chunk) != 1) random_source_failed("RAND_bytes", 0);
                p += chunk;
                n -= static_cast<std::size_t>(chunk);
            }
            return;
        }
        random_source_failed("getrandom", err);
    }
}

constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

void fill_random(std::span<std::uint8_t> out) { fill(out.data(), out.size()); }

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    fill(reinterpret_cast<std::uint8_t*>(out.data()), n);
    return out;
}

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    fill(reinterpret_cast<std::uint8_t*>(&v), sizeof v);
    return v;
}

std::uint64_t random_below(std::uint64_t bound) {
    if (bound == 0) throw std::invalid_argument("random_below: bound must be positive");
    // 2^64 mod bound values at the bottom are the surplus that would favour
    // small results; drawing again when one comes up leaves every result in
    // [0, bound) equally likely.
    const std::uint64_t threshold = (0 - bound) % bound;
    for (;;) {
        std::uint64_t x = random_u64();
        if (x >= threshold) return x % bound;
    }
}

std::int64_t random_in_range(std::int64_t lo, std::int64_t hi) {
    if (lo > hi) throw std::invalid_argument("random_in_range: lo must not exceed hi");
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const std::uint64_t offset =
        span == std::numeric_limits<std::uint64_t>::max() ? random_u64() : random_below(span + 1);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
}

std::string random_hex(std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string raw = random_bytes((length + 1) / 2);
    std::string out;
    out.reserve(length);
    for (unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        if (out.size() < length) out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string random_from_alphabet(std::size_t length, std::string_view alphabet) {
    if (length == 0) return {};
    if (alphabet.empty() || alphabet.size() > 256)
        throw std::invalid_argument("random_from_alphabet: alphabet must hold 1 to 256 characters");
    // One random byte per character: bytes at or above the largest multiple of
    // the alphabet size are dropped so that every character is equally likely.
    const unsigned n = static_cast<unsigned>(alphabet.size());
    const unsigned limit = 256 - 256 % n;
    std::string out;
    out.reserve(length);
    std::uint8_t buf[64];
    while (out.size() < length) {
        fill(buf, sizeof buf);
        for (std::uint8_t b : buf) {
            if (b >= limit) continue;
            out.push_back(alphabet[b % n]);
            if (out.size() == length) break;
        }
    }
    return out;
}

std::string random_alnum(std::size_t length) { return random_from_alphabet(length, kAlnum); }

}  // namespace orvo::core
