#pragma once
// The release server's version.json: the latest version and, optionally, a
// page about it and when it was published.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::updater {

struct VersionManifest {
    std::string version;
    std::optional<std::string> release_url;
    std::optional<std::string> published_at;
};

// A JSON object with a text `version`; `release_url` and `published_at` are
// text or null; other keys are ignored. A missing or mistyped field, a
// listed key given twice, or text that is not JSON is refused with why.
std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view body);

}  // namespace orvo::updater
