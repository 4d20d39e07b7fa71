/*
 * Forms the tag that marks a sandboxed command and turns the tag's base64 part back into text.
 */
#include "sandbox/log_tag.h"

#include "core/encoding.h"
#include "core/random.h"
#include "core/utf8.h"

namespace orvo::sandbox {

std::string make_session_suffix() {
    return "_" + core::random_from_alphabet(9, "0123456789abcdefghijklmnopqrstuvwxyz") + "_SBX";
}

const std::string& session_log_suffix() {
    static const std::string suffix = make_session_suffix();
    return suffix;
}

std::string encode_command(std::string_view command) {
    // Cut before encoding, so 100 bytes give at most 136 base64 characters.
    return core::encode_base64(core::truncate_utf8_bytes(command, 100));
}

std::optional<std::string> decode_command(std::string_view encoded) {
    auto bytes = core::decode_base64(encoded);
    if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::string make_log_tag(std::string_view command) {
    // The suffix brings its own underscore, so two follow "END".
    return "CMD64_" + encode_command(command) + "_END_" + session_log_suffix();
}

}  // namespace orvo::sandbox
