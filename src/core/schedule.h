#pragma once
// Schedules: the reader of schedule texts (cron expressions of five, six or
// seven fields, or phrases such as "weekdays at 9am") and the evaluator of the
// cron expressions it gives.
//
// Every schedule text passes through parse_schedule_phrase before it is
// evaluated. It never fails: a text it cannot read comes back in a shape the
// evaluator refuses (a phrase it reads as nothing, such as "every morning",
// comes back as written, never as a daily default). Phrases read intervals
// ("every 30 minutes"), "daily"/"every day", "weekly", "weekdays",
// "weekends" and named days ("every monday at 9am", "tuesdays and fridays
// at 7:30pm"), each at the time of day they name (midnight when none). Its result has seven fields separated by single blanks:
// second, minute, hour, day of month, month, day of week, year, with the day
// of week numbers 0 to 7 written as names (0 and 7 are "SUN", 1 is "MON").
//
// The evaluator reads six or seven fields, seconds first, the year optional:
//   second 0-59, minute 0-59, hour 0-23, day of month 1-31,
//   month 1-12 or JAN-DEC, day of week 0-7 (0 and 7 Sunday) or SUN-SAT,
//   year 1970-2100.
// A field is "*" (or "?"), a value, a range "a-b", a step "*/n", "a/n" (a to
// the field's end) or "a-b/n", or a list of these joined by ",". Names are
// read in any case. Refused: a step of 0, a range whose start is past its
// end, a value out of range, an unknown name, an empty field, "L", "W", "#"
// and the "@daily" forms. A day must match both the day of month and the day
// of week (so "0 0 9 13 * FRI *" is Friday the 13th).
//
// Occurrences are wall-clock times of a zone. A wall-clock time that a change
// of offset skips fires at the instant of the change; one that occurs twice
// fires at its first instant only. There is no occurrence past 2100.
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace orvo::core {

// The seven-field expression of a schedule text.
std::string parse_schedule_phrase(std::string_view text);

struct CronError {
    std::string message;
};

class CronSchedule {
public:
    static std::expected<CronSchedule, CronError> parse(std::string_view expression);

    // The first occurrence strictly after `after_unix`, as Unix seconds; none
    // when there is none up to the end of 2100.
    std::optional<std::int64_t> next_after(std::int64_t after_unix, const TimeZone& zone) const;

private:
    // The first matching wall-clock time at or after `from_local`.
    std::optional<std::int64_t> next_local(std::int64_t from_local) const;

    std::bitset<60> seconds_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;      // 1-31
    std::bitset<13> months_;    // 1-12
    std::bitset<7> weekdays_;   // 0 = Sunday
    std::bitset<131> years_;    // 1970-2100
};

// The first occurrence of a schedule text after `after_unix`: the text read by
// parse_schedule_phrase, then evaluated. An error for a text the evaluator
// refuses; none for a schedule with no further occurrence.
std::expected<std::optional<std::int64_t>, CronError> next_schedule_time(std::string_view schedule,
                                                                        std::int64_t after_unix,
                                                                        const TimeZone& zone);

}  // namespace orvo::core
