/*
 * Keeps the service's settings in a JSON file in the data directory and makes sure that a loaded
 * set carries a usable access secret. load_settings reads and checks the file; when it is absent,
 * unreadable or malformed, it writes a fresh default set and returns that. When just the secret is
 * unusable, the other values are kept. Both cases go through save_settings, so a newly made secret
 * is on disk before a caller receives it.
 */
#include "config/settings.h"

#include <sys/stat.h>

#include "config/config.h"
#include "config/data_dir.h"
#include "core/random.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::config {
namespace fs = std::filesystem;
using types::CoreError;

namespace {

const core::Logger& settings_log() {
    static const core::Logger log("orvo_config::settings");
    return log;
}

// A failed save becomes the result, because a secret that was not stored would be replaced by
// another on the next load.
Result<Settings> generate_and_save(Settings s) {
    if (auto saved = save_settings(s); !saved) return std::unexpected(saved.error());
    return s;
}

}  // namespace

const core::JsonRecord<Settings>& json_record(core::JsonTag<Settings>) {
    using R = Settings;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const core::JsonRecord<R> record("Settings", {
                                                            core::json_required("accessSecret", &R::accessSecret),
                                                            core::json_required("accessExpire", &R::accessExpire),
                                                            core::json_required("refreshTokenExpire", &R::refreshTokenExpire),
                                                        });
    return record;
}

// 32 random bytes as 64 lower-case hex digits.
std::string generate_access_secret() { return core::random_hex(64); }

std::string settings_json_text(const Settings& settings) {
    return core::write_json(settings, core::JsonStyle::indented);
}

std::expected<Settings, std::string> parse_settings_json(std::string_view text) {
    // Drops a UTF-8 byte order mark, which is not part of the JSON grammar.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto parsed = core::read_json<Settings>(text);
    if (!parsed) return std::unexpected(parsed.error().text());
    return *parsed;
}

Result<Settings> load_settings() {
    auto dir = ensure_data_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path path = *dir / kSettingsFile;

    Settings fresh;
    // Made up front because each of the regenerating paths below takes its secret from here.
    fresh.accessSecret = generate_access_secret();

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return generate_and_save(fresh);

    auto bytes = core::read_file(path);
    if (!bytes || !core::is_valid_utf8(*bytes)) {
        std::string why = bytes ? "stream did not contain valid UTF-8" : types::IoError::from_error_code(bytes.error()).to_string();
        settings_log().warn("settings.json exists but failed to read: " + why + " — regenerating");
        return generate_and_save(fresh);
    }
    auto parsed = parse_settings_json(*bytes);
    if (!parsed) {
        settings_log().warn("settings.json exists but failed to parse: " + parsed.error() + " — regenerating");
        return generate_and_save(fresh);
    }
    Settings s = *parsed;
    // The trimmed secret is what callers get; the file keeps its original text when the secret is
    // usable.
    s.accessSecret = std::string(core::trim_unicode(s.accessSecret));
    if (is_usable_access_secret(s.accessSecret)) return s;
    // A blank secret, or the public placeholder of the configuration
    // template, never signs anything: a new one replaces it.
    s.accessSecret = fresh.accessSecret;
    return generate_and_save(s);
}

Result<void> save_settings(const Settings& settings) {
    auto dir = resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    // An empty path means the working directory, so there is nothing to create and ec stays clear.
    if (!dir->empty()) fs::create_directories(*dir, ec);
    if (ec) {
        return std::unexpected(
            CoreError::config("failed to create settings directory: " + types::IoError::from_error_code(ec).to_string()));
    }
    const fs::path path = dir->empty() ? fs::path(kSettingsFile) : *dir / kSettingsFile;
    // Mode 0600 limits the file to its owner, since it holds the secret in plain text.
    if (auto w = core::write_first_file(path, settings_json_text(settings), 0600); !w) {
        return std::unexpected(CoreError::io(w.error()));
    }
    return {};
}

}  // namespace orvo::config
