/*
 * Gathers what the heartbeat page shows and replaces the HEARTBEAT.md file behind it. Reading
 * combines the file, the settings and entity rows of the store, and the enabled cron jobs, whose
 * next runs are worked out here from their schedules. Once the data directory is known, a source
 * that cannot be read leaves its part empty, zero or off, so the page still appears. Writing
 * touches the file alone and leaves the store as it is.
 */
#include "server/sessions/heartbeat_file_service.h"

#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/definitions/entity_config.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "core/schedule.h"
#include "core/time.h"
#include "core/utf8.h"
#include "db/cron_queries.h"
#include "db/entity_config_queries.h"
#include "db/settings_row_queries.h"
#include "wire/requests.h"

namespace orvo::server {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

// Unix seconds from a whole number or "YYYY-MM-DD hh:mm:ss" (UTC).
std::optional<std::int64_t> stored_instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t n = 0;
    const char* b = text->data();
    const char* e = b + text->size();
    // from_chars stops at the first character that is no digit, so "2025-03-01 08:00:00" yields
    // 2025 with p short of e. Asking for p == e sends such text on to the date parser instead of
    // returning 2025 seconds.
    if (auto [p, ec] = std::from_chars(b, e, n); ec == std::errc() && p == e && b != e) return n;
    if (auto t = core::parse_utc_datetime(*text)) return *t;
    return std::nullopt;
}

std::vector<wire::answers::GetHeartbeatAnswerCronsItem> cron_entries(const db::Store& store) {
    std::vector<wire::answers::GetHeartbeatAnswerCronsItem> out;
    auto jobs = db::list_enabled_cron_jobs(store);
    // A failed job query gives an empty list, which the page cannot tell from having no enabled
    // jobs.
    if (!jobs) return out;
    const auto zone = core::TimeZone::machine();
    for (const auto& job : *jobs) {
        auto schedule = core::CronSchedule::parse(core::parse_schedule_phrase(job.schedule));
        // A schedule that does not parse drops the job from the list, while one without a next
        // time stays listed with no `next_run`.
        if (!schedule) continue;
        // Counting starts at the last run, else at creation, else at 0, and not at the present
        // time, so the next run shown for an overdue job can lie in the past.
        const std::int64_t base = stored_instant(job.last_run).value_or(stored_instant(job.created_at).value_or(0));
        std::optional<std::string> next;
        if (auto at = schedule->next_after(base, zone)) {
            if (auto text = core::format_rfc3339_local(*at)) next = *text;
        }
        out.push_back(
            {.last_run = job.last_run, .name = job.name, .next_run = std::move(next), .schedule = job.schedule});
    }
    return out;
}

}  // namespace

Result<wire::answers::GetHeartbeatAnswer> read_heartbeat_page(const db::Store& store) {
    auto dir = config::resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::string content;
    // Content that is not valid UTF-8 is shown as empty, because nlohmann's dump throws on invalid
    // UTF-8 by default.
    if (auto text = core::read_file(*dir / "HEARTBEAT.md"); text && core::is_valid_utf8(*text)) content = *text;
    std::int64_t interval = 0;
    if (auto settings = db::get_settings(store); settings && *settings) interval = (**settings).heartbeat_interval_minutes;
    std::optional<wire::answers::GetHeartbeatAnswerWindow> window;
    std::optional<db::EntityConfig> main_row;
    if (auto row = db::get_entity_config(store, "main", "main"); row && *row) {
        main_row = **row;
        // A window needs both ends; a row with just a start or just an end shows none.
        if (main_row->heartbeat_window_start && main_row->heartbeat_window_end) {
            window = {.end = *main_row->heartbeat_window_end, .start = *main_row->heartbeat_window_start};
        }
    }
    // Whether the heartbeat fires, by the heartbeat loop's own rule over the
    // main entity's row and the defaults.
    bool enabled = false;
    // This test uses the interval of the resolved entity config, while the page's
    // `interval_minutes` comes from the settings row, so the two can differ. If resolving fails,
    // the page shows the heartbeat as off.
    if (auto effective = agent::resolve_entity_config(store, "main", "main")) {
        enabled = effective->heartbeat_enabled && effective->heartbeat_interval_minutes > 0;
    }
    return wire::answers::GetHeartbeatAnswer{.content = std::move(content),
                                             .crons = cron_entries(store),
                                             .enabled = enabled,
                                             .interval_minutes = interval,
                                             .window = std::move(window)};
}

Result<void> write_heartbeat_file(const json& body) {
    const auto content = body.is_object() ? body.find(wire::update_heartbeat::content) : body.end();
    if (!body.is_object() || content == body.end() || !content->is_string()) {
        return std::unexpected(CoreError::validation("content required"));
    }
    auto dir = config::resolve_data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    // The error code keeps this call from throwing; a directory that could not be made is left for
    // the write below to report.
    fs::create_directories(*dir, ec);
    if (auto w = core::write_file_atomic(*dir / "HEARTBEAT.md", content->get<std::string>(), 0644); !w) {
        return std::unexpected(CoreError::internal(w.error().message()));
    }
    return {};
}

}  // namespace orvo::server
