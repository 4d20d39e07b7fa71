#pragma once
// Random (version 4) UUIDs in their canonical text form.
#include <string>
#include <string_view>

namespace orvo::core {

// A new random UUID (RFC 9562 version 4, variant bits 10) as 36 lower-case
// characters, 8-4-4-4-12 hexadecimal digits joined by "-".
std::string new_uuid_v4();

// True when `text` is a UUID in canonical form: 36 characters, "-" at
// offsets 8, 13, 18 and 23 and lower-case hexadecimal digits elsewhere. Any
// version is accepted; upper-case digits, braces and the form without hyphens
// are not.
bool is_canonical_uuid(std::string_view text);

}  // namespace orvo::core
