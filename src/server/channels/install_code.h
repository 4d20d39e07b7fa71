#pragma once
// Recognising an install code in a channel message.
#include <optional>
#include <string>
#include <string_view>

#include "qapp/install_code.h"

namespace orvo::server {

// The code the text is, trimmed and in the case typed; none when it is not a code.
inline std::optional<std::string> parse_install_code(std::string_view text) {
    auto code = qapp::parse_install_code(text);
    if (!code) return std::nullopt;
    return std::string(code->text);
}

}  // namespace orvo::server
