#pragma once
// Recognising an install code in a message. This build redeems no codes, so
// no text is recognised as one yet.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

// The code the text is, normalised; none when it is not a code.
inline std::optional<std::string> parse_install_code(std::string_view) { return std::nullopt; }

}  // namespace orvo::server
