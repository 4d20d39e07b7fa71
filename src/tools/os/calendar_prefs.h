#pragma once
// The calendar resource's two remembered choices: which calendars the
// agenda reads and whether pending invitations are accepted when the
// agenda is read. Stored as the plugin setting "calendar_prefs" of the
// entry "organizer", written as {"calendars":[…],"auto_accept":false}.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/os/os_error.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools::os {

struct CalendarPrefs {
    std::vector<std::string> calendars;
    bool auto_accept = false;
};

// An object (unknown members ignored, a repeated member refused) or an
// array [calendars, auto_accept]; none for anything else.
std::optional<CalendarPrefs> read_calendar_prefs(std::string_view text);
std::string write_calendar_prefs(const CalendarPrefs& prefs);

// None without a store, without a stored value or with an unreadable one.
std::optional<CalendarPrefs> load_calendar_prefs(const db::Store* store);
// Unavailable without a store, Failed when it cannot be written.
std::expected<void, OsError> save_calendar_prefs(const db::Store* store, const CalendarPrefs& prefs);
// The tracked names; none when there are none.
std::optional<std::vector<std::string>> tracked_calendars(const db::Store* store);
// Reads, changes and saves under one process-wide lock, so two changes
// never lose one another; gives the record saved.
std::expected<CalendarPrefs, OsError> update_calendar_prefs(const db::Store* store,
                                                            const std::function<void(CalendarPrefs&)>& change);

}  // namespace orvo::tools::os
