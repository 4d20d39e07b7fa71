#include "server/scheduler/heartbeat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "agent/definitions/entity_config.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "db/entity_config_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/scheduler/clock.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::heartbeat");
    return l;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string timer_key(const std::string& type, const std::string& id) { return type + "-" + id; }

}  // namespace

std::optional<int> window_minutes(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
    int h = 0, m = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + colon, h);
    std::from_chars(text.data() + colon + 1, text.data() + text.size(), m);
    if (h > 23 || m > 59) return std::nullopt;
    return h * 60 + m;
}

bool window_contains(int start, int end, int now) {
    if (start <= end) return start <= now && now <= end;
    return now >= start || now <= end;
}

Heartbeat::Heartbeat(HeartbeatDeps deps, HeartbeatOptions options) : deps_(std::move(deps)), options_(options) {}

Heartbeat::~Heartbeat() { stop(); }

void Heartbeat::seed() {
    auto rows = db::query_all_on(*deps_.store,
                                 "SELECT entity_type, entity_id, last_heartbeat_at FROM entity_config "
                                 "WHERE last_heartbeat_at IS NOT NULL",
                                 {}, [](const db::Row& row) -> db::DbResult<std::array<std::string, 3>> {
                                     db::RowReader r(row);
                                     std::array<std::string, 3> out{r.string(0), r.string(1), r.string(2)};
                                     return r.finish(std::move(out));
                                 });
    if (!rows) return;
    const std::int64_t now_ms = deps_.clock->steady_ms();
    const std::int64_t wall = deps_.clock->now_unix();
    std::int64_t seeded = 0;
    for (const auto& [type, id, at] : *rows) {
        const auto secs = read_unsigned(at);
        if (!secs || *secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) continue;
        const std::int64_t elapsed = std::max<std::int64_t>(wall - static_cast<std::int64_t>(*secs), 0);
        fired_[timer_key(type, id)] = now_ms - elapsed * 1000;
        ++seeded;
    }
    if (seeded > 0) log().info("seeded heartbeat timers from DB", {{"seeded", seeded}});
}

std::optional<std::string> Heartbeat::tick() {
    const db::Store& store = *deps_.store;
    auto defaults = agent::load_entity_config_defaults(store);
    if (!defaults) return defaults.error().to_string();
    auto rows = db::list_heartbeat_entity_configs(store);
    if (!rows) return rows.error().to_string();
    auto main_row = db::get_entity_config(store, "main", "main");
    if (!main_row) return main_row.error().to_string();
    struct Entity {
        std::string type, id;
        std::optional<db::EntityConfig> row;  // none: the main assistant without a row
    };
    std::vector<Entity> work;
    bool listed_main = false;
    for (auto& r : *rows) {
        listed_main = listed_main || (r.entity_type == "main" && r.entity_id == "main");
        work.push_back(Entity{r.entity_type, r.entity_id, std::move(r)});
    }
    if (!listed_main && defaults->heartbeat_interval_minutes > 0) {
        if (!*main_row) {
            work.push_back(Entity{"main", "main", std::nullopt});
        } else if ((*main_row)->heartbeat_enabled.value_or(1) != 0) {
            work.push_back(Entity{"main", "main", **main_row});
        }
    }

    const std::int64_t now_ms = deps_.clock->steady_ms();
    const auto now_unix = deps_.clock->now_unix();
    const auto zone = deps_.clock->zone();
    const std::int64_t local = now_unix + zone.offset_at(now_unix);
    const int now_minutes = static_cast<int>(((local % 86400) + 86400) % 86400 / 60);
    for (const auto& row : work) {
        const auto config = agent::merge_entity_config(row.type, row.id, row.row, *defaults);
        if (!config.heartbeat_enabled || config.heartbeat_interval_minutes < 1) continue;
        const std::string key = timer_key(row.type, row.id);
        const std::int64_t period_ms = config.heartbeat_interval_minutes * 60'000;
        if (auto it = fired_.find(key); it != fired_.end() && std::max<std::int64_t>(now_ms - it->second, 0) < period_ms) {
            continue;
        }
        if (config.heartbeat_window) {
            const auto start = window_minutes(config.heartbeat_window->first);
            const auto end = window_minutes(config.heartbeat_window->second);
            if (start && end && !window_contains(*start, *end, now_minutes)) {
                log().debug("heartbeat outside time window, skipping", {{"entity", key}});
                continue;
            }
        }
        if (core::trim_unicode(config.heartbeat_content).empty()) continue;
        if (row.type == "agent" && deps_.agent_exists && !deps_.agent_exists(row.id)) continue;
        log().info("firing heartbeat", {{"entity", key}});
        if (deps_.start_run) {
            deps_.start_run(HeartbeatRun{"heartbeat-" + key, config.heartbeat_content,
                                         row.type == "agent" ? row.id : std::string()});
        }
        fired_[key] = now_ms;
        auto persisted = db::execute_on(store,
                                        "UPDATE entity_config SET last_heartbeat_at = ?3 "
                                        "WHERE entity_type = ?1 AND entity_id = ?2",
                                        {row.type, row.id, std::to_string(std::max<std::int64_t>(now_unix, 0))});
        if (!persisted) {
            log().warn("failed to persist heartbeat timestamp", {{"entity", key}, {"error", persisted.error().to_string()}});
        }
    }
    return std::nullopt;
}

void Heartbeat::run_loop() {
    run_ticks(*deps_.clock, stop_, options_.start_delay, options_.period, [this] { seed(); },
              [this] {
                  if (auto e = tick()) log().warn("heartbeat tick error: " + *e);
              });
}

void Heartbeat::start() {
    if (loop_.valid()) return;
    loop_ = core::spawn([this] { run_loop(); }, "heartbeat");
}

void Heartbeat::stop() {
    stop_.cancel();
    if (loop_.valid()) loop_.join();
}

}  // namespace orvo::server
