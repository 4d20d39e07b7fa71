#pragma once
// Inflating a compressed gateway payload: one zstd frame, read as a stream
// so that a small payload cannot grow past the cap in memory.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvo::comm {

inline constexpr std::size_t kMaxInflatedPayload = 4u << 20;

// The decompressed bytes, or the decoder's reason ("... exceeds 4194304 bytes"
// when the result would pass `cap`).
std::expected<std::string, std::string> inflate_payload(std::string_view compressed,
                                                        std::size_t cap = kMaxInflatedPayload);

}  // namespace orvo::comm
