/*
 * Turns Unix seconds into text and back, and answers zone questions about instants and wall-clock
 * times. Formatting runs in two stages: to_civil applies the zone's offset and splits the result
 * into calendar fields, then format_civil walks the pattern over them. Parsing goes the other way
 * through a Reader cursor that read_date_time advances and the public parsers finish. Zone
 * pointers come from the date library and are passed around unowned, with nullptr taking the
 * arithmetic path for UTC without touching the database. Calls that may load zone data share one
 * non-recursive mutex, so a function must not hold it while calling another that takes it.
 */
#include "core/time.h"

#include <array>
#include <exception>
#include <mutex>
#include <optional>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "core/env.h"

// The zones must come from the system's database; the library's remote
// variant would fetch the IANA database over the network.
static_assert(USE_OS_TZDB == 1 && HAS_REMOTE_API == 0, "date/tz must use the system time-zone database");

namespace orvo::core {

namespace {

using namespace std::chrono;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kMinSecs = -62167219200;
constexpr std::int64_t kMaxSecs = 253402300799;

constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order matters. The short
// names are the first three letters of these.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

std::unexpected<TimeError> fail(std::string message) { return std::unexpected(TimeError{std::move(message)}); }

std::unexpected<TimeError> out_of_range(std::int64_t secs) {
    return fail(fmt::format("time {} is outside the years 0000 to 9999", secs));
}

// nullptr stands for UTC.
using Zone = const date::time_zone*;

// The time-zone library loads its database and each zone's rules lazily on
// first use, and the build we link does so without synchronisation: every
// call into it that may load (zone look-ups and offsets) holds this lock.
std::mutex& zone_mutex() {
    // A function-local static is constructed on first use, and C++ makes that thread-safe, so the
    // lock is ready even for a call made during static initialisation.
    static std::mutex m;
    return m;
}

// The library reports an unknown name by throwing; that becomes nullopt here, which keeps "no such
// zone" apart from the nullptr that means UTC.
std::optional<Zone> find_zone(std::string_view name) {
    try {
        std::lock_guard lock(zone_mutex());
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// TZ wins over the system setting and is read anew on each call; the cache below serves the case
// where TZ is unset.
Zone machine_zone() {
    if (auto tz = env::get("TZ")) {
        std::string_view name = *tz;
        // The colon has to go before the directory: ":/usr/share/zoneinfo/Europe/Berlin" becomes
        // "/usr/share/zoneinfo/Europe/Berlin" and then "Europe/Berlin", the form the database
        // look-up takes.
        if (name.starts_with(':')) name.remove_prefix(1);
        if (name.starts_with(kZoneDir)) name.remove_prefix(kZoneDir.size());
        if (name.empty()) return nullptr;
        // find_zone takes the zone mutex itself, so it is called before this function locks it.
        return find_zone(name).value_or(nullptr);
    }
    // Finding the machine's zone resolves /etc/localtime one path part at a
    // time; it is looked up again once a second at most, so a change of
    // the machine's zone still shows within that second.
    static Zone cached = nullptr;
    // Both statics are shared by all threads and are read and written under the zone mutex. If
    // current_zone() throws, neither changes: this call answers UTC and the next one may try
    // again.
    static steady_clock::time_point looked_up{};
    try {
        std::lock_guard lock(zone_mutex());
        const auto now = steady_clock::now();
        // The null test forces the first look-up even when the steady clock itself stands at less
        // than one second.
        if (cached == nullptr || now - looked_up >= seconds{1}) {
            cached = date::current_zone();
            looked_up = now;
        }
        return cached;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A broken-down local time and its offset from UTC.
struct Civil {
    date::year_month_day ymd;
    date::weekday wd;
    date::hh_mm_ss<seconds> tod;
    seconds offset;
};

std::expected<Civil, TimeError> to_civil(std::int64_t unix_secs, Zone zone) {
    // Checked before any calendar arithmetic, so the conversions below work on a bounded number of
    // days.
    if (unix_secs < kMinSecs || unix_secs > kMaxSecs) return out_of_range(unix_secs);
    const date::sys_seconds sys{seconds{unix_secs}};
    seconds offset{0};
    if (zone != nullptr) {
        try {
            std::lock_guard lock(zone_mutex());
            // The lock covers just the rule look-up; the calendar arithmetic after it needs no
            // zone data.
            offset = zone->get_info(sys).offset;
        } catch (const std::exception& e) {
            return fail(fmt::format("time zone {}: {}", zone->name(), e.what()));
        }
    }
    const date::local_seconds local{sys.time_since_epoch() + offset};
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: local
    // second -1 falls on day -1, 1969-12-31, and leaves 86399 seconds, 23:59:59.
    const auto day = date::floor<date::days>(local);
    Civil c{date::year_month_day{day}, date::weekday{day}, date::hh_mm_ss<seconds>{local - day}, offset};
    const int year = static_cast<int>(c.ymd.year());
    // The offset can push a time that passed the first check over the edge: 9999-12-31T23:59:59Z
    // at +01:00 is already in year 10000 and is refused.
    if (year < 0 || year > 9999) return out_of_range(unix_secs);
    return c;
}

// Splits the magnitude and writes the sign separately, since dividing a negative total would give
// negative parts: -12600 gives "-0330", or "-03:30" with the colon. An offset of 3208 seconds
// gives "+00:53:28" with seconds allowed; without them the 28 is dropped.
void append_offset(std::string& out, seconds offset, bool colon, bool with_seconds) {
    const auto total = offset.count();
    const auto a = total < 0 ? -total : total;
    const auto h = a / 3600, m = a / 60 % 60, s = a % 60;
    out += fmt::format("{}{:02}{}{:02}", total < 0 ? '-' : '+', h, colon ? ":" : "", m);
    if (with_seconds && s != 0) out += fmt::format(":{:02}", s);
}

std::expected<std::string, TimeError> format_civil(const Civil& c, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    const unsigned month = static_cast<unsigned>(c.ymd.month());
    const unsigned day = static_cast<unsigned>(c.ymd.day());
    const int year = static_cast<int>(c.ymd.year());
    const long hour = c.tod.hours().count();
    // Midnight and noon both leave remainder 0 and are written as 12; hour 13 becomes 1.
    const long hour12 = hour % 12 == 0 ? 12 : hour % 12;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char ch = pattern[i];
        if (ch != '%') {
            out.push_back(ch);
            continue;
        }
        // j looks ahead past the optional flags, "-" first and ":" second, to the conversion
        // letter. The reverse order fails, because the second flag is then taken for the letter.
        std::size_t j = i + 1;
        const bool no_pad = j < pattern.size() && pattern[j] == '-';
        if (no_pad) ++j;
        const bool colon = j < pattern.size() && pattern[j] == ':';
        if (colon) ++j;
        if (j >= pattern.size()) return fail(fmt::format("time pattern ends inside a conversion: \"{}\"", pattern));
        const char conv = pattern[j];
        // "-" overrides either kind of padding, so on the 5th "%e" gives " 5", "%d" gives "05" and
        // both "%-e" and "%-d" give "5".
        auto num = [&](long v, int width, char pad = '0') {
            if (no_pad)
                out += fmt::format("{}", v);
            else if (pad == ' ')
                out += fmt::format("{:>{}}", v, width);
            else
                out += fmt::format("{:0{}}", v, width);
        };
        const bool numeric = std::string_view("YymdeHIMS").find(conv) != std::string_view::npos;
        // Flags that would have no effect are errors: "-" needs one of the numeric letters, and
        // ":" needs "z".
        if ((no_pad && !numeric) || (colon && conv != 'z'))
            return fail(fmt::format("unsupported conversion in time pattern \"{}\"", pattern));
        switch (conv) {
            case 'Y': num(year, 4); break;
            case 'y': num(year % 100, 2); break;
            case 'm': num(month, 2); break;
            case 'd': num(day, 2); break;
            case 'e': num(day, 2, ' '); break;
            case 'H': num(hour, 2); break;
            case 'I': num(hour12, 2); break;
            case 'M': num(c.tod.minutes().count(), 2); break;
            case 'S': num(c.tod.seconds().count(), 2); break;
            case 'p': out += hour < 12 ? "AM" : "PM"; break;
            case 'a': out += kWeekdays[c.wd.c_encoding()].substr(0, 3); break;
            case 'A': out += kWeekdays[c.wd.c_encoding()]; break;
            case 'b': out += kMonths[month - 1].substr(0, 3); break;
            case 'B': out += kMonths[month - 1]; break;
            case 'F': out += fmt::format("{:04}-{:02}-{:02}", year, month, day); break;
            case 'T':
                out += fmt::format("{:02}:{:02}:{:02}", hour, c.tod.minutes().count(), c.tod.seconds().count());
                break;
            case 'z': append_offset(out, c.offset, colon, false); break;
            case 'Z': append_offset(out, c.offset, true, true); break;
            case '%': out.push_back('%'); break;
            default: return fail(fmt::format("unsupported conversion %{} in time pattern \"{}\"", conv, pattern));
        }
        // Leaves i on the conversion letter; the loop's own increment then steps past it.
        i = j;
    }
    return out;
}

std::expected<std::string, TimeError> format_with(std::int64_t unix_secs, std::string_view pattern, Zone zone) {
    auto c = to_civil(unix_secs, zone);
    if (!c) return std::unexpected(c.error());
    return format_civil(*c, pattern);
}

// A small cursor for the fixed-width readers below.
struct Reader {
    std::string_view s;
    std::size_t pos = 0;

    // Reads exactly n decimal digits. On failure the position stays where it was, though v may
    // already hold part of the number, so callers use v only after success.
    bool digits(std::size_t n, int& v) {
        if (pos + n > s.size()) return false;
        v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s[pos + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        pos += n;
        return true;
    }
    bool lit(char c) {
        if (pos >= s.size() || s[pos] != c) return false;
        ++pos;
        return true;
    }
    bool one_of(std::string_view cs) {
        if (pos >= s.size() || cs.find(s[pos]) == std::string_view::npos) return false;
        ++pos;
        return true;
    }
    bool done() const { return pos == s.size(); }
};

// YYYY-MM-DD{sep}hh:mm:ss as seconds since the epoch, no zone applied.
std::optional<std::int64_t> read_date_time(Reader& r, std::string_view separators) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The && chain runs left to right and stops at the first mismatch, so each field is read from
    // where the last one ended. The reader is left just after the seconds; what may follow is the
    // caller's decision.
    if (!(r.digits(4, y) && r.lit('-') && r.digits(2, mo) && r.lit('-') && r.digits(2, d) && r.one_of(separators) &&
          r.digits(2, h) && r.lit(':') && r.digits(2, mi) && r.lit(':') && r.digits(2, s)))
        return std::nullopt;
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    // ok() checks the day against its month and leap years, so 2025-02-29 is refused while
    // 2024-02-29 passes.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    if (s == 60) s = 59;
    const auto days = date::sys_days{ymd}.time_since_epoch().count();
    // The day count is widened before multiplying, as the product outgrows 32 bits for most years.
    // 1970-01-02 00:00:01 gives 1 * 86400 + 1 = 86401.
    return static_cast<std::int64_t>(days) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace

std::int64_t now_unix() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

std::int64_t now_unix_ms() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }

MonoTime mono_now() { return steady_clock::now(); }

std::int64_t elapsed_ms(MonoTime start) { return duration_cast<milliseconds>(steady_clock::now() - start).count(); }

std::expected<std::string, TimeError> format_rfc3339_utc(std::int64_t unix_secs) {
    return format_with(unix_secs, "%Y-%m-%dT%H:%M:%S+00:00", nullptr);
}

std::expected<std::string, TimeError> format_rfc3339_utc_precise(system_clock::time_point t) {
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    // Floor division: before 1970 the fraction still counts forward from the
    // whole second.
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    // C++ division truncates towards zero, so -250'000'000 ns first gives second 0 and fraction
    // -250'000'000; the correction makes it second -1 and 750'000'000, written 23:59:59.750.
    if (frac < 0) {
        frac += 1'000'000'000;
        secs -= 1;
    }
    auto text = format_with(secs, "%Y-%m-%dT%H:%M:%S", nullptr);
    if (!text) return text;
    if (frac != 0) {
        if (frac % 1'000'000 == 0)
            *text += fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            *text += fmt::format(".{:06}", frac / 1'000);
        else
            *text += fmt::format(".{:09}", frac);
    }
    *text += "+00:00";
    return text;
}

std::expected<std::string, TimeError> format_rfc3339_local(std::int64_t unix_secs) {
    return format_with(unix_secs, "%Y-%m-%dT%H:%M:%S%:z", machine_zone());
}

std::expected<std::int64_t, TimeError> parse_rfc3339(std::string_view text) {
    auto bad = [&] { return fail(fmt::format("invalid RFC 3339 date-time: \"{}\"", text)); };
    Reader r{text};
    auto local = read_date_time(r, "Tt ");
    if (!local) return bad();
    if (r.lit('.')) {
        int digit = 0;
        // A dot needs at least one digit after it; the loop then consumes the rest, however many
        // there are.
        if (!r.digits(1, digit)) return bad();
        while (r.digits(1, digit)) {
        }
    }
    std::int64_t offset = 0;
    if (!r.one_of("Zz")) {
        // The sign is noted before one_of steps over it.
        const bool minus = r.pos < text.size() && text[r.pos] == '-';
        int oh = 0, om = 0;
        if (!(r.one_of("+-") && r.digits(2, oh) && r.lit(':') && r.digits(2, om)) || oh > 23 || om > 59) return bad();
        offset = (minus ? -1 : 1) * (oh * 3600 + om * 60);
    }
    if (!r.done()) return bad();
    // Local time is UTC plus the offset, so the offset is subtracted: 10:30:00+01:00 is 09:30:00
    // UTC.
    return *local - offset;
}

std::expected<std::int64_t, TimeError> parse_utc_datetime(std::string_view text) {
    Reader r{text};
    auto secs = read_date_time(r, " ");
    // Requiring the end of the text refuses a trailing fraction or zone mark.
    if (!secs || !r.done()) return fail(fmt::format("invalid date and time (YYYY-MM-DD hh:mm:ss): \"{}\"", text));
    return *secs;
}

std::expected<std::string, TimeError> format_utc(std::int64_t unix_secs, std::string_view pattern) {
    return format_with(unix_secs, pattern, nullptr);
}

std::expected<std::string, TimeError> format_local(std::int64_t unix_secs, std::string_view pattern) {
    return format_with(unix_secs, pattern, machine_zone());
}

std::expected<std::string, TimeError> format_in_zone(std::int64_t unix_secs, std::string_view pattern,
                                                     std::string_view zone) {
    // find_zone has released the mutex by the time it returns, so to_civil can take it again
    // further down.
    auto z = find_zone(zone);
    if (!z) return fail(fmt::format("unknown time zone \"{}\"", zone));
    return format_with(unix_secs, pattern, *z);
}

std::optional<ZoneAt> zone_at(std::string_view zone, std::int64_t unix_secs) {
    auto z = find_zone(zone);
    if (!z || *z == nullptr) return std::nullopt;
    try {
        std::lock_guard lock(zone_mutex());
        const auto info = (*z)->get_info(date::sys_seconds{seconds{unix_secs}});
        return ZoneAt{info.offset.count(), info.abbrev};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Holds the zone found at this moment; a later change of TZ or of the machine's zone does not
// reach an existing object.
TimeZone TimeZone::machine() { return TimeZone(machine_zone()); }

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    auto z = find_zone(name);
    if (!z) return std::nullopt;
    return TimeZone(*z);
}

std::int64_t TimeZone::offset_at(std::int64_t unix_secs) const {
    if (zone_ == nullptr) return 0;
    const auto* zone = static_cast<Zone>(zone_);
    try {
        std::lock_guard lock(zone_mutex());
        return zone->get_info(date::sys_seconds{seconds{unix_secs}}).offset.count();
    } catch (const std::exception&) {
        return 0;  // rules the database cannot give read as UTC
    }
}

TimeZone::Local TimeZone::resolve(std::int64_t local_secs) const {
    // Starts as the answer for UTC, where local time and instant are the same number, and serves
    // as the fallback too.
    Local out{local_secs, true, local_secs};
    if (zone_ == nullptr) return out;
    const auto* zone = static_cast<Zone>(zone_);
    date::local_info info;
    try {
        std::lock_guard lock(zone_mutex());
        info = zone->get_info(date::local_seconds{seconds{local_secs}});
    } catch (const std::exception&) {
        return out;  // rules the database cannot give read as UTC
    }
    switch (info.result) {
    case date::local_info::unique:
        out.instant = local_secs - info.first.offset.count();
        break;
    case date::local_info::nonexistent:
        // The gap opens at the end of the first period and closes at the same
        // instant read with the second offset.
        out.instant = info.first.end.time_since_epoch().count();
        out.regular = false;
        // In Berlin on 2025-03-30, 02:30 is skipped: the instant is 01:00 UTC, and adding the new
        // offset of two hours gives 03:00 as the first valid wall-clock time.
        out.after_local = out.instant + info.second.offset.count();
        break;
    case date::local_info::ambiguous:
        // The first period's offset picks the earlier occurrence. In Berlin on 2025-10-26, 02:30
        // maps to 00:30 UTC at +02:00; that period ends at 01:00 UTC, so the repeated stretch ends
        // at 03:00 on the wall clock.
        out.instant = local_secs - info.first.offset.count();
        out.regular = false;
        out.after_local = info.first.end.time_since_epoch().count() + info.first.offset.count();
        break;
    }
    return out;
}

}  // namespace orvo::core
