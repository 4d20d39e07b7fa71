#include "tools/os/calendar_prefs.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "db/plugin_queries.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

constexpr std::string_view kEntry = "organizer";
constexpr std::string_view kKey = "calendar_prefs";

std::mutex& prefs_lock() {
    static std::mutex mu;
    return mu;
}

std::optional<std::vector<std::string>> names_of(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& n : v) {
        if (!n.is_string()) return std::nullopt;
        out.push_back(n.get<std::string>());
    }
    return out;
}

// The parser callback refuses a member repeated in the object.
std::optional<json> parse_unique(std::string_view text) {
    bool repeated = false;
    std::vector<std::vector<std::string>> seen;
    json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) seen.emplace_back();
        if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
        if (event == json::parse_event_t::key && depth == 1 && !seen.empty()) {
            const auto name = parsed.get<std::string>();
            for (const auto& s : seen.back()) repeated = repeated || s == name;
            seen.back().push_back(name);
        }
        return true;
    };
    json v = json::parse(text, check, false);
    if (v.is_discarded() || repeated) return std::nullopt;
    return v;
}

}  // namespace

std::optional<CalendarPrefs> read_calendar_prefs(std::string_view text) {
    auto v = parse_unique(text);
    if (!v) return std::nullopt;
    CalendarPrefs prefs;
    if (v->is_object()) {
        if (auto it = v->find("calendars"); it != v->end()) {
            auto names = names_of(*it);
            if (!names) return std::nullopt;
            prefs.calendars = std::move(*names);
        }
        if (auto it = v->find("auto_accept"); it != v->end()) {
            if (!it->is_boolean()) return std::nullopt;
            prefs.auto_accept = it->get<bool>();
        }
        return prefs;
    }
    if (v->is_array() && v->size() <= 2) {
        if (!v->empty()) {
            auto names = names_of((*v)[0]);
            if (!names) return std::nullopt;
            prefs.calendars = std::move(*names);
        }
        if (v->size() == 2) {
            if (!(*v)[1].is_boolean()) return std::nullopt;
            prefs.auto_accept = (*v)[1].get<bool>();
        }
        return prefs;
    }
    return std::nullopt;
}

std::string write_calendar_prefs(const CalendarPrefs& prefs) {
    // Members in this order, compact.
    std::string out = "{\"calendars\":" + json(prefs.calendars).dump() + ",\"auto_accept\":";
    out += prefs.auto_accept ? "true}" : "false}";
    return out;
}

std::optional<CalendarPrefs> load_calendar_prefs(const db::Store* store) {
    if (!store) return std::nullopt;
    auto value = db::get_plugin_setting(*store, kEntry, kKey);
    if (!value || !*value) return std::nullopt;
    return read_calendar_prefs(**value);
}

std::expected<void, OsError> save_calendar_prefs(const db::Store* store, const CalendarPrefs& prefs) {
    if (!store) return std::unexpected(OsError::unavailable("DB store not available"));
    if (auto r = db::ensure_skill_plugin(*store, kEntry); !r)
        return std::unexpected(OsError::failed("ensure plugin entry: " + r.error().to_string()));
    if (auto r = db::set_plugin_setting(*store, kEntry, kKey, write_calendar_prefs(prefs)); !r) {
        return std::unexpected(OsError::failed("save to DB: " + r.error().to_string()));
    }
    return {};
}

std::optional<std::vector<std::string>> tracked_calendars(const db::Store* store) {
    auto prefs = load_calendar_prefs(store);
    if (!prefs || prefs->calendars.empty()) return std::nullopt;
    return prefs->calendars;
}

std::expected<CalendarPrefs, OsError> update_calendar_prefs(const db::Store* store,
                                                            const std::function<void(CalendarPrefs&)>& change) {
    std::lock_guard lock(prefs_lock());
    CalendarPrefs prefs = load_calendar_prefs(store).value_or(CalendarPrefs{});
    change(prefs);
    if (auto r = save_calendar_prefs(store, prefs); !r) return std::unexpected(r.error());
    return prefs;
}

}  // namespace orvo::tools::os
