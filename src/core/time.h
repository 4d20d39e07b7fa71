#pragma once
// Clocks and time texts.
//
// Times are Unix seconds (std::int64_t) unless a name says otherwise. Texts
// cover the years 0000 to 9999; a time outside them gives an error, as does
// an unknown zone name.
//
// Zones come from the system's time-zone database (/usr/share/zoneinfo,
// Debian's tzdata), read through Howard Hinnant's date/tz library, which is
// built here without its download support. The machine's zone is the one
// TZ names (a zone name, optionally after ":", or a path under
// /usr/share/zoneinfo), else /etc/localtime; an empty or unknown TZ, or no
// zone at all, means UTC, as for the C library.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::core {

struct TimeError {
    std::string message;
};

// Wall clock.
std::int64_t now_unix();
std::int64_t now_unix_ms();

// Monotonic clock: for time-outs and durations, never for dates.
using MonoTime = std::chrono::steady_clock::time_point;
MonoTime mono_now();
// Whole milliseconds since `start`.
std::int64_t elapsed_ms(MonoTime start);

// RFC 3339 in UTC with whole seconds and the offset written "+00:00" (never
// "Z"): 2025-03-01T09:30:00+00:00.
std::expected<std::string, TimeError> format_rfc3339_utc(std::int64_t unix_secs);

// The same with the fraction of the second in 3, 6 or 9 digits, the fewest
// that show all its non-zero digits, and none when it is zero:
// 2025-03-01T12:00:00.250+00:00.
std::expected<std::string, TimeError> format_rfc3339_utc_precise(std::chrono::system_clock::time_point t);

// RFC 3339 with the machine zone's offset at that time, whole seconds:
// 2025-03-01T10:30:00+01:00.
std::expected<std::string, TimeError> format_rfc3339_local(std::int64_t unix_secs);

// Reads an RFC 3339 date-time into Unix seconds: YYYY-MM-DD, then "T", "t"
// or a space, then hh:mm:ss, an optional fraction (dropped: the result is the
// whole second that holds the time), and "Z", "z" or an offset +hh:mm /
// -hh:mm. A leap second (:60) reads as :59.
std::expected<std::int64_t, TimeError> parse_rfc3339(std::string_view text);

// Reads "YYYY-MM-DD hh:mm:ss" as a UTC time, the form SQLite's
// CURRENT_TIMESTAMP and datetime() write. format_utc with
// "%Y-%m-%d %H:%M:%S" writes it.
std::expected<std::int64_t, TimeError> parse_utc_datetime(std::string_view text);

// Formats a time with a strftime-like pattern, in English, in UTC, in the
// machine's zone or in a named IANA zone ("Europe/Berlin"). Conversions:
//   %Y  year, 4 digits          %y  year in the century, 2 digits
//   %m  month, 01-12            %d  day, 01-31       %e  day, space-padded
//   %H  hour, 00-23             %I  hour, 01-12      %p  AM or PM
//   %M  minute                  %S  second
//   %a  Mon                     %A  Monday
//   %b  Jan                     %B  January
//   %F  %Y-%m-%d                %T  %H:%M:%S
//   %z  offset +hhmm            %:z offset +hh:mm
//   %Z  offset +hh:mm, with :ss when it has seconds (zone abbreviations are
//       ambiguous and not written)
//   %%  a "%"
// A "-" after "%" drops the padding of a number ("%-d", "%-I"). Any other
// conversion is an error.
std::expected<std::string, TimeError> format_utc(std::int64_t unix_secs, std::string_view pattern);
std::expected<std::string, TimeError> format_local(std::int64_t unix_secs, std::string_view pattern);
std::expected<std::string, TimeError> format_in_zone(std::int64_t unix_secs, std::string_view pattern,
                                                     std::string_view zone);

// A named IANA zone at a moment: its offset from UTC and its abbreviation
// ("IST"); none for a name the database does not know.
struct ZoneAt {
    std::int64_t offset_seconds = 0;
    std::string abbreviation;
};
std::optional<ZoneAt> zone_at(std::string_view zone, std::int64_t unix_secs);

// A zone of the system's database, or UTC, for arithmetic on local times.
// Local times are seconds since 1970-01-01 00:00:00 on the zone's wall clock.
class TimeZone {
public:
    static TimeZone utc() { return TimeZone(nullptr); }
    // The machine's zone, as format_local reads it.
    static TimeZone machine();
    // None for a name the database does not know.
    static std::optional<TimeZone> named(std::string_view name);

    // The offset from UTC at an instant, in seconds.
    std::int64_t offset_at(std::int64_t unix_secs) const;

    // Where a wall-clock time falls. A time that occurs once maps to its
    // instant; one that a change of offset skips maps to the instant of that
    // change; one that occurs twice maps to its first instant. For the last
    // two, `after_local` is the first wall-clock time past the skipped or
    // repeated stretch; for the first it equals the time itself.
    struct Local {
        std::int64_t instant = 0;
        bool regular = true;
        std::int64_t after_local = 0;
    };
    Local resolve(std::int64_t local_secs) const;

private:
    explicit TimeZone(const void* zone) : zone_(zone) {}
    const void* zone_;  // a date::time_zone, or nullptr for UTC
};

}  // namespace orvo::core
