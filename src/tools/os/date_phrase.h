#pragma once
// The one reader of the dates a model writes for calendar events and
// reminders, and the locale's styles the organizer answers write them in.
//
//   auto when = parse_date_phrase("in 2 days", std::time(nullptr));
//   if (!when) return error(when.error());
#include <ctime>
#include <expected>
#include <string>
#include <string_view>

#include "tools/os/os_error.h"

namespace orvo::tools::os {

// Reads, after trimming: an internet date-time with its zone
// (2025-06-15T14:00:00Z, +02:00); "YYYY-MM-DD HH:MM[:SS]", "YYYY-MM-DD",
// "MM/DD/YYYY HH:MM" and "MM/DD/YYYY" in local time (a bare day is its
// start); "June 15, 2025 at 2:00:00 PM"; and, in any case, "today" and
// "tomorrow" (the start of that day) and "in N minutes|mins|hours|days|weeks"
// (from `now`, the unit singular or plural). Anything else is refused with
// the text to show the model (InvalidInput).
std::expected<std::time_t, OsError> parse_date_phrase(std::string_view text, std::time_t now);

// Local midnight of the day `days_ahead` days after the day of `t`.
std::time_t start_of_day(std::time_t t, int days_ahead = 0);

// The user's locale styles (ICU): "Jun 15, 2025, 2:00 PM", "Jun 15, 2025",
// "2:00 PM" in English.
std::string medium_date_time(std::time_t when);
std::string medium_date(std::time_t when);
std::string short_time(std::time_t when);

}  // namespace orvo::tools::os
