#pragma once
// Strict base64 (RFC 4648) and hexadecimal text, and C++ string literals
// of any bytes (for the build tools that write sources).
//
// The decoders accept only the canonical encoding of some byte string: no
// white space, no line breaks, no symbol of the other alphabet, and in the
// last symbol no bits beyond those the bytes need. Bytes are std::string.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvo::core {

enum class DecodeErrorKind : std::uint8_t {
    invalid_symbol,       // a byte that is not a symbol here, or "=" out of place
    invalid_length,       // a last group of a single symbol (base64), an odd digit count (hex)
    invalid_last_symbol,  // the last symbol carries non-zero spare bits
    invalid_padding,      // "=" padding missing or wrong, or present where none is allowed
};

struct DecodeError {
    DecodeErrorKind kind = DecodeErrorKind::invalid_symbol;
    std::size_t offset = 0;   // of the offending byte (invalid_symbol, invalid_last_symbol)
    std::uint8_t symbol = 0;  // its value (invalid_symbol, invalid_last_symbol)
    std::size_t length = 0;   // invalid_length: the number of symbols that were read
    // "Invalid symbol 36, offset 4.", "Invalid input length: 5",
    // "Invalid last symbol 66, offset 2." or "Invalid padding".
    std::string message() const;
};

// Standard alphabet ("+", "/"), padded with "=" to a multiple of four.
std::string encode_base64(std::string_view bytes);
std::expected<std::string, DecodeError> decode_base64(std::string_view text);

// URL-safe alphabet ("-", "_"), padded with "=".
std::string encode_base64url(std::string_view bytes);
std::expected<std::string, DecodeError> decode_base64url(std::string_view text);

// URL-safe alphabet without padding (JSON Web Tokens and the like): the
// encoder writes no "=", the decoder refuses any.
std::string encode_base64url_nopad(std::string_view bytes);
std::expected<std::string, DecodeError> decode_base64url_nopad(std::string_view text);

// Two lower-case digits per byte, high half first.
std::string encode_hex(std::string_view bytes);
// Digits of either case; an odd count is invalid_length, any other byte
// invalid_symbol.
std::expected<std::string, DecodeError> decode_hex(std::string_view text);

// Appends a C++ string literal of `bytes`: printable ASCII as it is, every
// other byte (and '"', '\\', '?') as a three-digit octal escape, cut into
// adjacent literals of about 100 characters.
void append_cpp_literal(std::string& out, std::string_view bytes);

}  // namespace orvo::core
