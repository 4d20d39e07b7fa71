#pragma once
// Secure randomness from the operating system (getrandom(2)).
//
// Every function here draws from the kernel's random source, so the results
// are fit for keys, tokens, nonces and identifiers. They do not fail: when the
// system cannot give random bytes at all, the process stops (std::abort) with
// a message on standard error rather than carry on with predictable secrets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvo::core {

// Fills `out` with random bytes.
void fill_random(std::span<std::uint8_t> out);

// `n` random bytes.
std::string random_bytes(std::size_t n);

std::uint64_t random_u64();

// Uniform in [0, bound), without modulo bias. A bound of 0 is a programming
// error (std::invalid_argument).
std::uint64_t random_below(std::uint64_t bound);

// Uniform in [lo, hi], both ends included, without modulo bias. lo > hi is a
// programming error (std::invalid_argument).
std::int64_t random_in_range(std::int64_t lo, std::int64_t hi);

// `length` random lower-case hexadecimal digits.
std::string random_hex(std::size_t length);

// `length` characters drawn uniformly from "0"-"9", "A"-"Z" and "a"-"z".
std::string random_alnum(std::size_t length);

// `length` characters drawn uniformly from `alphabet` (its bytes; at most 256,
// duplicates weigh more). An empty alphabet is a programming error
// (std::invalid_argument) unless `length` is 0.
std::string random_from_alphabet(std::size_t length, std::string_view alphabet);

}  // namespace orvo::core
