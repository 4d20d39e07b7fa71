#pragma once
// settings.json in the data directory: the secret that signs access tokens
// and the token lifetimes. Made on first start, rewritten only when it is
// missing, unreadable, unparsable or holds no usable secret.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_record.h"
#include "types/error.h"

namespace orvo::config {

using types::Result;

struct Settings {
    std::string accessSecret;
    std::int64_t accessExpire = 31536000;
    std::int64_t refreshTokenExpire = 31536000;
    bool operator==(const Settings&) const = default;
};
const core::JsonRecord<Settings>& json_record(core::JsonTag<Settings>);

// 64 lower-case hex digits from 32 random bytes.
std::string generate_access_secret();

// Loads settings.json, creating the data directory first. A missing file is
// made new; an unreadable or unparsable one is logged and made new; a blank
// secret, or the configuration template's placeholder, is replaced by a new
// one and saved with the lifetimes kept.
Result<Settings> load_settings();

// Writes settings.json (mode 0600 from the start, replaced atomically).
Result<void> save_settings(const Settings& settings);

// The file form: pretty JSON with the three keys in order, no final line end.
std::string settings_json_text(const Settings& settings);

// Parses the file form (an optional byte order mark first); the error is the
// parser's text with its line and column.
std::expected<Settings, std::string> parse_settings_json(std::string_view text);

}  // namespace orvo::config
