#pragma once
// One question to the release server: is there a newer version, and how
// was this program installed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "updater/update_error.h"

namespace orvo::updater {

inline constexpr std::string_view kReleaseUrlVariable = "ORVO_RELEASE_URL";

struct UpdateCheckResult {
    bool available = false;
    std::string current_version;
    std::string latest_version;  // as the server sent it
    std::optional<std::string> release_url;
    std::optional<std::string> published_at;
    std::string install_method;
    bool can_auto_update = false;
};

// {"available","currentVersion","latestVersion","installMethod",
// "canAutoUpdate"} and, when known, "releaseUrl" and "publishedAt".
nlohmann::json to_json(const UpdateCheckResult& result);

// The release folder's URL (ORVO_RELEASE_URL, else `configured`), without a
// trailing "/"; none when neither is set. https only, except plain http to
// a loopback host.
std::expected<std::optional<std::string>, UpdateError> release_base_url(std::string_view configured = {});

// GET <base>/version.json with User-Agent "orvo/<current>", at most 5 s in
// all, then the comparison and the install method (`install_method` empty:
// detected here).
std::expected<UpdateCheckResult, UpdateError> check_for_update(std::string_view base_url,
                                                                std::string_view current_version,
                                                                std::string install_method = {});

}  // namespace orvo::updater
