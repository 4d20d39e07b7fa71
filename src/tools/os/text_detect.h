#pragma once
// How the read action tells text, UTF-16 text and binary content apart from
// a file's first bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::os {

enum class Utf16Order { None, Little, Big };

// A byte-order mark, or (32 bytes or more) one column of zero bytes beside
// one of printable ASCII.
Utf16Order detect_utf16(std::string_view bytes);
// A whole file as text; a leading mark and an odd last byte are dropped,
// unpaired surrogates become U+FFFD.
std::string decode_utf16_text(std::string_view bytes, Utf16Order order);
// Why the first `n` bytes are not text ("contains NUL bytes", "45%
// non-printable bytes"), or nothing.
std::optional<std::string> binary_content_reason(std::string_view bytes, std::size_t n);

}  // namespace orvo::tools::os
