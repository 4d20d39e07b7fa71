#pragma once
// Random (version 4) and name-based (version 5) UUIDs in their canonical
// text form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::core {

// A new random UUID (RFC 9562 version 4, variant bits 10) as 36 lower-case
// characters, 8-4-4-4-12 hexadecimal digits joined by "-".
std::string new_uuid_v4();

// The name-based UUID (RFC 9562 version 5: SHA-1 of the namespace's 16
// bytes and then `name`) of `name` in the namespace `namespace_uuid`, a
// canonical UUID (anything else is read as the nil UUID). The same pair
// always gives the same id.
std::string uuid_v5(std::string_view namespace_uuid, std::string_view name);

// 16 bytes as they stand (no version or variant bits set) in the canonical
// text form: 36 lower-case characters, 8-4-4-4-12 hexadecimal digits.
std::string uuid_bytes_text(const std::array<std::uint8_t, 16>& bytes);

// True when `text` is a UUID in canonical form: 36 characters, "-" at
// offsets 8, 13, 18 and 23 and lower-case hexadecimal digits elsewhere. Any
// version is accepted; upper-case digits, braces and the form without hyphens
// are not.
bool is_canonical_uuid(std::string_view text);

}  // namespace orvo::core
