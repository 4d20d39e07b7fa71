#pragma once
// The artifact update settings and their stored JSON text, read by one
// rule for the settings row and for a request body.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvo::db {

struct ArtifactUpdateSettings {
    bool agents = true;
    bool skills = true;
    bool plugins = true;
    bool connectors = true;
    std::uint32_t check_interval_hours = 6;

    bool operator==(const ArtifactUpdateSettings&) const = default;
};

// The compact JSON text of the settings (key "checkIntervalHours").
std::string artifact_update_settings_json(const ArtifactUpdateSettings& s);
// The settings of a JSON text ("check_interval_hours" also taken; every
// key but "connectors" required), or the reader's text ("duplicate field
// `agents`", "missing field `plugins`").
std::expected<ArtifactUpdateSettings, std::string> read_artifact_update_settings(std::string_view text);

}  // namespace orvo::db
