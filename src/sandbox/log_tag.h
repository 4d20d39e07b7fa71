#pragma once
// The log tag every sandboxed command carries: "CMD64_", the command's
// first 100 bytes (cut back to a character boundary) in standard base64,
// "_END_", then the session suffix. Violations are filed under the base64
// part.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::sandbox {

// "_", nine characters of 0-9 and a-z, "_SBX".
std::string make_session_suffix();

// One suffix for the whole process, made on first use: tags formed on any
// thread and the violation reader agree on it.
const std::string& session_log_suffix();

std::string encode_command(std::string_view command);
std::optional<std::string> decode_command(std::string_view encoded);

std::string make_log_tag(std::string_view command);

}  // namespace orvo::sandbox
