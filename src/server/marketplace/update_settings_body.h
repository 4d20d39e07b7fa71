#pragma once
// The update settings of a PUT body: the stored form's reading rules, and
// an interval of at least one hour.
#include <expected>
#include <string>
#include <string_view>

#include "db/artifact_settings.h"

namespace orvo::server {

// The settings, or why they do not read ("duplicate field `agents`",
// "checkIntervalHours: must be at least 1").
std::expected<db::ArtifactUpdateSettings, std::string> read_update_settings_body(std::string_view text);

}  // namespace orvo::server
