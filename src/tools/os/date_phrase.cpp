/*
 * Turns a written date into a time_t and a time_t into text in the user's locale.
 * parse_date_phrase trims the text, answers the day words and "in ..." itself, and hands the rest
 * to one reader per format. Each reader walks a Cursor over the text, fills a Fields and must
 * reach the end; valid() then checks the ranges before local_time or utc_time converts. In the
 * other direction, the three style functions share icu_format and its cache of formatters per
 * thread.
 */
#include "tools/os/date_phrase.h"

#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace orvo::tools::os {
namespace {

// The result is a view into the caller's text. The casts matter because isspace is undefined for a
// negative char, which a UTF-8 byte can be.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    out = core::ascii_lowercase(out);
    return out;
}

// A left-to-right reader over the trimmed text.
struct Cursor {
    std::string_view s;
    std::size_t at = 0;
    bool done() const { return at == s.size(); }
    // A failed take leaves `at` in place, so a caller can try an alternative at the same spot, as
    // with 'T' or 't'.
    bool take(char c) {
        if (at < s.size() && s[at] == c) return ++at, true;
        return false;
    }
    bool take_word(std::string_view w) {
        // `at` never passes the end of `s`, which keeps substr from throwing; at the end it gives
        // an empty view that matches no word.
        if (s.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }
    // `min`..`max` decimal digits.
    std::optional<int> number(std::size_t min, std::size_t max) {
        // Reads greedily up to `max` digits and moves `at` only on success. With one to two digits
        // allowed, "157" gives 15 and leaves the "7" for the next step to refuse. Callers ask for
        // nine digits at most, which an int holds.
        std::size_t n = 0;
        int value = 0;
        while (n < max && at + n < s.size() && std::isdigit(static_cast<unsigned char>(s[at + n]))) {
            value = value * 10 + (s[at + n] - '0');
            ++n;
        }
        if (n < min) return std::nullopt;
        at += n;
        return value;
    }
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool valid(const Fields& f) {
    // February has 29 here, so the leap test below only has to turn away 29 February in ordinary
    // years. The month's range is tested before it is used as an index.
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > kDays[f.month - 1]) return false;
    // By this rule 2000 is a leap year and 1900 is not.
    const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    if (f.month == 2 && f.day == 29 && !leap) return false;
    return f.hour >= 0 && f.hour < 24 && f.minute >= 0 && f.minute < 60 && f.second >= 0 && f.second < 60;
}

std::tm broken_down(const Fields& f) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so June 2025 is stored as 125 and 5.
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative value makes mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return tm;
}

// The ranges are checked first because mktime would not refuse them: it would quietly turn 31
// April into 1 May.
std::optional<std::time_t> local_time(const Fields& f) {
    if (!valid(f)) return std::nullopt;
    std::tm tm = broken_down(f);
    const std::time_t t = std::mktime(&tm);
    // mktime returns -1 on failure, but also for the second before the epoch, which falls in 1969
    // or 1970 by local time. Only in those two years is -1 taken as a real answer.
    if (t == static_cast<std::time_t>(-1) && !(f.year == 1969 || f.year == 1970)) return std::nullopt;
    return t;
}

// The offset is how far the written clock is ahead of UTC, hence the subtraction: 14:00 at +02:00
// loses 7200 seconds and becomes 12:00 UTC.
std::optional<std::time_t> utc_time(const Fields& f, long offset_seconds) {
    if (!valid(f)) return std::nullopt;
    std::tm tm = broken_down(f);
    return timegm(&tm) - offset_seconds;
}

// Month and day may have one digit, and their ranges are left to valid(). `f` is filled only once
// all three parts are read.
bool read_day(Cursor& c, Fields& f) {
    auto y = c.number(4, 4);
    if (!y || !c.take('-')) return false;
    auto m = c.number(1, 2);
    if (!m || !c.take('-')) return false;
    auto d = c.number(1, 2);
    if (!d) return false;
    f.year = *y, f.month = *m, f.day = *d;
    return true;
}

// "9:05" passes, "9:5" does not. When seconds are not allowed, a further ":" stays unread and
// fails the caller's done() test.
bool read_clock(Cursor& c, Fields& f, bool seconds_allowed) {
    auto h = c.number(1, 2);
    if (!h || !c.take(':')) return false;
    auto mi = c.number(2, 2);
    if (!mi) return false;
    f.hour = *h, f.minute = *mi;
    if (seconds_allowed && c.take(':')) {
        auto sec = c.number(2, 2);
        if (!sec) return false;
        f.second = *sec;
    }
    return true;
}

// 2025-06-15T14:00[:SS[.fff]] and Z or ±HH:MM.
std::optional<std::time_t> internet_time(std::string_view s) {
    Cursor c{s};
    Fields f;
    if (!read_day(c, f) || !(c.take('T') || c.take('t')) || !read_clock(c, f, true)) return std::nullopt;
    if (c.take('.')) {
        // A fraction is checked for digits and then dropped, as the result counts whole seconds.
        if (!c.number(1, 9)) return std::nullopt;
    }
    long offset = 0;
    if (c.take('Z') || c.take('z')) {
    } else {
        // Without a 'Z' a signed offset is required; a time with no zone is not read here.
        const bool minus = c.take('-');
        if (!minus && !c.take('+')) return std::nullopt;
        auto oh = c.number(2, 2);
        if (!oh || !c.take(':')) return std::nullopt;
        auto om = c.number(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // "-05:30" gives -(18000 + 1800) = -19800, which utc_time subtracts, moving the time
        // later.
        offset = (*oh * 3600L + *om * 60L) * (minus ? -1 : 1);
    }
    if (!c.done()) return std::nullopt;
    return utc_time(f, offset);
}

// YYYY-MM-DD[ HH:MM[:SS]]
std::optional<std::time_t> iso_local(std::string_view s) {
    Cursor c{s};
    Fields f;
    if (!read_day(c, f)) return std::nullopt;
    // A bare day leaves the clock fields at 0 and so means local midnight.
    if (!c.done() && (!c.take(' ') || !read_clock(c, f, true))) return std::nullopt;
    if (!c.done()) return std::nullopt;
    return local_time(f);
}

// MM/DD/YYYY[ HH:MM]
std::optional<std::time_t> us_local(std::string_view s) {
    Cursor c{s};
    Fields f;
    auto m = c.number(1, 2);
    if (!m || !c.take('/')) return std::nullopt;
    auto d = c.number(1, 2);
    if (!d || !c.take('/')) return std::nullopt;
    auto y = c.number(4, 4);
    if (!y) return std::nullopt;
    f.year = *y, f.month = *m, f.day = *d;
    if (!c.done() && (!c.take(' ') || !read_clock(c, f, false))) return std::nullopt;
    if (!c.done()) return std::nullopt;
    return local_time(f);
}

// June 15, 2025 at 2:00:00 PM (English month names, any case).
std::optional<std::time_t> spelled_local(std::string_view s) {
    static constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                                 "may",     "june",     "july",      "august",
                                                                 "september", "october", "november", "december"};
    // The cursor only views this lowered copy, which must therefore live as long as the cursor
    // does.
    const std::string low = lower(s);
    Cursor c{low};
    Fields f;
    // No month name begins another, so the first match is the right one. Abbreviations such as
    // "Jun" match nothing.
    for (std::size_t i = 0; i < kMonths.size() && f.month == 0; ++i) {
        if (c.take_word(kMonths[i])) f.month = static_cast<int>(i) + 1;
    }
    if (f.month == 0 || !c.take(' ')) return std::nullopt;
    auto d = c.number(1, 2);
    if (!d || !c.take_word(", ")) return std::nullopt;
    auto y = c.number(4, 4);
    if (!y || !c.take_word(" at ")) return std::nullopt;
    f.day = *d, f.year = *y;
    if (!read_clock(c, f, true) || !c.take(' ')) return std::nullopt;
    // Checked before the conversion to 24 hours, since valid() would later let 0 or 13 through.
    if (f.hour < 1 || f.hour > 12) return std::nullopt;
    if (c.take_word("pm")) {
        // 2 PM becomes 14 while 12 PM stays 12; below, 12 AM becomes 0.
        if (f.hour != 12) f.hour += 12;
    } else if (c.take_word("am")) {
        if (f.hour == 12) f.hour = 0;
    } else {
        return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    return local_time(f);
}

// "in N unit": minutes (min, mins, minute, minutes), hours, days, weeks.
std::optional<std::time_t> relative(std::string_view low, std::time_t now) {
    Cursor c{low};
    if (!c.take_word("in")) return std::nullopt;
    std::size_t spaces = 0;
    while (c.take(' ') || c.take('\t')) ++spaces;
    if (spaces == 0) return std::nullopt;
    std::int64_t n = 0;
    std::size_t digits = 0;
    while (!c.done() && std::isdigit(static_cast<unsigned char>(c.s[c.at]))) {
        // Stops before the multiplication by ten could overflow.
        if (n > std::numeric_limits<std::int64_t>::max() / 10 - 1) return std::nullopt;
        n = n * 10 + (c.s[c.at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    spaces = 0;
    while (c.take(' ') || c.take('\t')) ++spaces;
    if (spaces == 0) return std::nullopt;
    const std::string_view unit = low.substr(c.at);
    std::int64_t step = 0;
    for (auto [word, seconds] : std::array<std::pair<std::string_view, std::int64_t>, 8>{{{"min", 60},
                                                                                          {"mins", 60},
                                                                                          {"minute", 60},
                                                                                          {"minutes", 60},
                                                                                          {"hour", 3600},
                                                                                          {"hours", 3600},
                                                                                          {"day", 86400},
                                                                                          {"days", 86400}}}) {
        if (unit == word) step = seconds;
    }
    if (unit == "week" || unit == "weeks") step = 7 * 86400;
    if (step == 0) return std::nullopt;
    // Within the years a calendar can hold.
    constexpr std::int64_t kLimit = 400LL * 366 * 86400;
    // Dividing the limit instead of multiplying `n` keeps the product from overflowing. For days
    // the bound is 400 * 366 = 146400, so 146400 is accepted and 146401 refused.
    if (n > kLimit / step) return std::nullopt;
    // A day here is a span of 86400 seconds that keeps the time of `now`, unlike "tomorrow", which
    // goes to midnight by the calendar.
    return now + static_cast<std::time_t>(n * step);
}

// One formatter per style and thread, made again when ICU's default locale
// or zone changed (making one costs far more than using it).
icu::DateFormat* formatter(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
    struct Cached {
        std::string key;
        std::unique_ptr<icu::DateFormat> format;
    };
    // Slot 0 is time only, 1 date only, 2 both. The index tells which part is absent but not the
    // styles, so each combination must be asked for with one pair of styles, as the three
    // functions at the end do. The slot owns the formatter, and a later call on the same thread
    // may replace it.
    thread_local Cached cache[3];
    Cached& slot = cache[date == icu::DateFormat::kNone ? 0 : time == icu::DateFormat::kNone ? 1 : 2];
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString zone_id;
    // The key joins locale and zone, for example "en_US|Europe/Paris"; toUTF8String appends to
    // what is already there.
    std::string key = icu::Locale::getDefault().getName();
    key += '|';
    zone->getID(zone_id).toUTF8String(key);
    if (!slot.format || slot.key != key) {
        slot.format.reset(icu::DateFormat::createDateTimeInstance(date, time, icu::Locale::getDefault()));
        slot.key = std::move(key);
    }
    return slot.format.get();
}

std::string icu_format(std::time_t when, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
    icu::DateFormat* format = formatter(date, time);
    // Without a formatter the answer is the plain count of seconds.
    if (!format) return fmt::format("{}", when);
    icu::UnicodeString text;
    // UDate counts milliseconds, so the seconds are multiplied by 1000.
    format->format(static_cast<UDate>(when) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    // ICU puts narrow no-break spaces before AM/PM; plain spaces read the same.
    std::string plain;
    // In UTF-8 the narrow space takes three bytes and the no-break space two; the extra steps plus
    // the loop's own ++i skip the whole character.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "\u202f") == 0) {
            plain += ' ';
            i += 2;
        } else if (out.compare(i, 2, "\u00a0") == 0) {
            plain += ' ';
            i += 1;
        } else {
            plain += out[i];
        }
    }
    return plain;
}

}  // namespace

std::time_t start_of_day(std::time_t t, int days_ahead) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // mktime carries an overflowing day into the next month: 31 January plus 1 is day 32, which
    // becomes 1 February. The summer time flag is reset because the target day may differ from
    // today.
    tm.tm_mday += days_ahead;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::expected<std::time_t, OsError> parse_date_phrase(std::string_view text, std::time_t now) {
    const std::string_view trimmed = trim(text);
    const std::string low = lower(trimmed);
    if (low == "today") return start_of_day(now, 0);
    if (low == "tomorrow") return start_of_day(now, 1);
    // Text starting this way is settled here, so a failure gets the message about relative dates.
    // The readers below need a digit or a month name first.
    if (low.starts_with("in ") || low.starts_with("in\t")) {
        if (auto t = relative(low, now)) return *t;
        return std::unexpected(OsError::invalid_input(fmt::format("Could not parse relative date: '{}'", trimmed)));
    }
    // The formats exclude one another by their separators, and each reader must use up the whole
    // text, so at most one accepts it.
    for (auto reader : {internet_time, iso_local, us_local, spelled_local}) {
        if (auto t = reader(trimmed)) return *t;
    }
    return std::unexpected(OsError::invalid_input(fmt::format(
        "Could not parse date: '{}'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'", trimmed)));
}

std::string medium_date_time(std::time_t when) { return icu_format(when, icu::DateFormat::kMedium, icu::DateFormat::kShort); }
std::string medium_date(std::time_t when) { return icu_format(when, icu::DateFormat::kMedium, icu::DateFormat::kNone); }
std::string short_time(std::time_t when) { return icu_format(when, icu::DateFormat::kNone, icu::DateFormat::kShort); }

}  // namespace orvo::tools::os
