#include "server/marketplace/update_settings_body.h"

namespace orvo::server {

std::expected<db::ArtifactUpdateSettings, std::string> read_update_settings_body(std::string_view text) {
    auto s = db::read_artifact_update_settings(text);
    if (!s) return s;
    // An interval of 0 would make the scheduler check without a pause.
    if (s->check_interval_hours < 1) return std::unexpected(std::string("checkIntervalHours: must be at least 1"));
    return s;
}

}  // namespace orvo::server
