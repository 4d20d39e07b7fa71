/*
 * Turns a schedule, written as a plain phrase or a cron expression, into the next moment it fires.
 * parse_schedule_phrase() rewrites the text towards seven fields (second, minute, hour, day of
 * month, month, day of week, year), and CronSchedule::parse() checks each field and stores its
 * values as a bitset. next_after() moves to the zone's wall clock, lets next_local() search the
 * bitsets, and maps the hit back to an instant, trying again when that is not past the base. Bad
 * input surfaces as a CronError from parse(), not from the rewriting step.
 */
#include "core/schedule.h"

#include <array>
#include <bitset>
#include <charconv>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace orvo::core {

namespace {

// ---- the phrase reader ----

// A word made only of ASCII digits, optionally after one "+", whose value
// fits `limit`.
std::optional<std::uint64_t> whole_number(std::string_view word, std::uint64_t limit) {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        // Testing the limit after each digit keeps value small enough that the next multiplication
        // cannot overflow 64 bits for the limits used here (255 and the 32-bit maximum).
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> whole_u32(std::string_view word) {
    return whole_number(word, std::numeric_limits<std::uint32_t>::max());
}

// Only a word that is a number by itself counts: "every 15 minutes" gives 15, while "9am" and
// "9:30" are passed over.
std::optional<std::uint64_t> first_number(std::string_view text) {
    for (auto word : split_unicode_whitespace(text)) {
        if (auto n = whole_u32(word)) return n;
    }
    return std::nullopt;
}

struct TimeOfDay {
    std::uint64_t hour = 0;
    std::uint64_t minute = 0;
};

// Twelve is the odd hour: 12am is 0 and 12pm stays 12, while 9pm becomes 21. An hour above 12 is
// left as it is, so 14pm stays 14.
std::uint64_t hour_with_suffix(std::uint64_t h, bool pm, bool am) {
    if (pm && h < 12) return h + 12;
    if (am && h == 12) return 0;
    return h;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The time of day a lower-cased phrase names; midnight when it names none.
TimeOfDay parse_time_of_day(std::string_view lowered) {
    for (auto word : split_unicode_whitespace(lowered)) {
        // Cutting the tail down to the last digit leaves "9:30" of "9:30pm" and nothing of a word
        // without digits; the suffix is then looked for in the full word.
        std::string_view digits = word;
        while (!digits.empty() && !is_digit(digits.back())) digits.remove_suffix(1);
        if (digits.empty()) continue;
        if (digits.find(':') != std::string_view::npos) {
            const auto pieces = split_at(digits, ':');
            if (pieces.size() == 2) {
                const auto h = whole_u32(pieces[0]);
                const auto m = whole_u32(pieces[1]);
                if (h && m) {
                    const bool pm = word.find("pm") != std::string_view::npos;
                    const bool am = !pm && word.find("am") != std::string_view::npos;
                    // Hour and minute are not range-checked here: "25:70" goes into the expression
                    // as it stands, and parse_field refuses it.
                    return {hour_with_suffix(*h, pm, am), *m};
                }
            }
        }
        const bool pm = word.ends_with("pm");
        const bool am = word.ends_with("am");
        if (pm || am) {
            if (auto h = whole_u32(digits)) return {hour_with_suffix(*h, pm, am), 0};
        }
    }
    if (auto at = lowered.find("at "); at != std::string_view::npos) {
        for (auto word : split_unicode_whitespace(lowered.substr(at + 3))) {
            if (auto v = whole_u32(word); v && *v < 24) return {*v, 0};
        }
    }
    return {};
}

std::string join_words(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

// "9:30" becomes the two words "30 9" (minute, then hour), dropping a "0"
// written just before it ("0 9:30" is "30 9").
std::string normalize_cron_tokens(std::string_view text) {
    const auto words = split_unicode_whitespace(text);
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto pieces = split_at(words[i], ':');
        if (pieces.size() == 2) {
            // The dropped "0" is a seconds field: "0 9:30 * * 1" turns into "30 9 * * 1", which is
            // five words, and cron_candidate puts the seconds back in front.
            if (i > 0 && !out.empty() && out.back() == "0") out.pop_back();
            out.push_back(pieces[1]);
            out.push_back(pieces[0]);
        } else {
            out.push_back(words[i]);
        }
    }
    return join_words(out);
}

// Sunday stands at both ends, so 0 and 7 both give SUN.
constexpr std::array<std::string_view, 8> kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

std::string name_weekday_value(std::string_view value) {
    if (auto n = whole_number(value, 255); n && *n < 8) return std::string(kDayNames[*n]);
    return std::string(value);
}

// The step is a count, not a day, so it is split off first and stays a number: "1-5/2" becomes
// "MON-FRI/2".
std::string name_weekday_item(std::string_view item) {
    std::string_view range = item;
    std::optional<std::string_view> step;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
        range = item.substr(0, slash);
        step = item.substr(slash + 1);
    }
    std::string out;
    if (auto dash = range.find('-'); dash != std::string_view::npos) {
        out = name_weekday_value(range.substr(0, dash)) + "-" + name_weekday_value(range.substr(dash + 1));
    } else {
        out = name_weekday_value(range);
    }
    if (step) {
        out += '/';
        out += *step;
    }
    return out;
}

// The day-of-week numbers of a seven-field expression written as names.
std::string name_cron_weekdays(const std::string& expression) {
    const auto words = split_unicode_whitespace(expression);
    // Text of any other length, such as a phrase that was not understood, goes back untouched for
    // parse() to accept or refuse.
    if (words.size() != 7) return expression;
    std::string weekday;
    const auto items = split_at(words[5], ',');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) weekday += ',';
        weekday += name_weekday_item(items[i]);
    }
    std::vector<std::string_view> out(words.begin(), words.end());
    out[5] = weekday;
    return join_words(out);
}

// Decides which of the two rewriters runs. Expects lower-case text; a cron expression with day
// names, such as "0 9 * * mon", matches none of these keys.
bool is_phrase(std::string_view lowered) {
    if (lowered.starts_with("every ") || lowered.starts_with("at ")) return true;
    for (std::string_view key : {" at ", "daily", "weekly", "hourly", "weekday", "weekend"}) {
        if (lowered.find(key) != std::string_view::npos) return true;
    }
    return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The days of the week a lower-cased phrase names ("monday", "mondays",
// "mon"), as cron day numbers joined by ",", Sunday first; empty when it
// names none.
std::string named_weekdays(std::string_view lowered) {
    constexpr std::array<std::string_view, 7> kNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                        "thursday", "friday", "saturday"};
    // The bitset merges repeats and puts the days in order: "friday, mon and mondays" gives "1,5".
    std::bitset<7> days;
    for (auto word : split_unicode_whitespace(lowered)) {
        for (auto piece : split_at(word, ',')) {
            while (!piece.empty() && (piece.back() == '.' || piece.back() == ';')) piece.remove_suffix(1);
            for (std::size_t d = 0; d < kNames.size(); ++d) {
                const std::string_view name = kNames[d];
                const bool plural = piece.size() == name.size() + 1 && piece.starts_with(name) && piece.back() == 's';
                if (piece == name || plural || piece == name.substr(0, 3)) days.set(d);
            }
        }
    }
    std::string out;
    for (std::size_t d = 0; d < days.size(); ++d) {
        if (!days.test(d)) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(d);
    }
    return out;
}

std::string phrase_candidate(std::string_view lowered) {
    const auto n = first_number(lowered);
    if (contains(lowered, "second")) return n ? fmt::format("*/{} * * * * * *", *n) : "*/30 * * * * * *";
    if (contains(lowered, "minute")) return n ? fmt::format("0 */{} * * * * *", *n) : "0 */5 * * * * *";
    if (contains(lowered, "hour")) return n ? fmt::format("0 0 */{} * * * *", *n) : "0 0 * * * * *";
    const auto at = parse_time_of_day(lowered);
    if (contains(lowered, "weekday")) return fmt::format("0 {} {} * * 1-5 *", at.minute, at.hour);
    if (contains(lowered, "weekend")) return fmt::format("0 {} {} * * 0,6 *", at.minute, at.hour);
    // Named days come before "weekly" and "at ...": "weekly on monday" and
    // "at 9am on fridays" keep their day.
    if (const std::string days = named_weekdays(lowered); !days.empty())
        return fmt::format("0 {} {} * * {} *", at.minute, at.hour, days);
    if (contains(lowered, "daily") || contains(lowered, "every day") || lowered.starts_with("at "))
        return fmt::format("0 {} {} * * * *", at.minute, at.hour);
    if (contains(lowered, "weekly")) return fmt::format("0 {} {} * * 0 *", at.minute, at.hour);
    // A phrase read as nothing comes back as written: its words ("every",
    // "at") are no cron fields, so the evaluator refuses it and the caller
    // names it, rather than it quietly running every day.
    return std::string(lowered);
}

// Pads by the word count after normalizing; five fields gain a second and a year. In the default
// case "9:30" has become the two words "30 9" and gives "0 30 9 * * * *", daily at 9:30. A lone
// "5" gives six fields, minute 5 of each hour, and three words make eight, which parse() refuses.
std::string cron_candidate(std::string_view trimmed) {
    const std::string t = normalize_cron_tokens(trimmed);
    switch (split_unicode_whitespace(t).size()) {
    case 5: return "0 " + t + " *";
    // Six fields are seconds first, without the year.
    case 6: return t + " *";
    case 7: return t;
    default: return "0 " + t + " * * * *";
    }
}

// ---- the evaluator ----

struct FieldSpec {
    std::string_view name;
    int min;
    int max;      // the largest value written
    int star_max; // the largest value "*" covers
};

constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr FieldSpec kSecond{"second", 0, 59, 59};
constexpr FieldSpec kMinute{"minute", 0, 59, 59};
constexpr FieldSpec kHour{"hour", 0, 23, 23};
constexpr FieldSpec kDay{"day-of-month", 1, 31, 31};
constexpr FieldSpec kMonth{"month", 1, 12, 12};
// 7 may be written for Sunday, but "*" stops at 6 because 0 already covers that day.
constexpr FieldSpec kWeekday{"day-of-week", 0, 7, 6};
constexpr FieldSpec kYear{"year", 1970, 2100, 2100};

std::unexpected<CronError> field_error(const FieldSpec& f, std::string_view what, std::string_view text) {
    return std::unexpected(CronError{fmt::format("{} field: {} {}", f.name, what, quote_for_message(text))});
}

// Fields are told apart by address, so f must be kMonth or kWeekday itself; a copy of either would
// know no names.
std::optional<int> named_value(const FieldSpec& f, std::string_view text) {
    if (&f == &kMonth) {
        for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
            if (equals_ignore_ascii_case(text, kMonthNames[i])) return static_cast<int>(i) + 1;
        }
    } else if (&f == &kWeekday) {
        for (std::size_t i = 0; i < 7; ++i) {
            if (equals_ignore_ascii_case(text, kDayNames[i])) return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

std::optional<int> digits_value(std::string_view text, int limit) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

std::expected<int, CronError> field_value(const FieldSpec& f, std::string_view text) {
    if (auto n = digits_value(text, f.max); n && *n >= f.min) return *n;
    if (auto n = named_value(f, text)) return *n;
    return field_error(f, "invalid value", text);
}

// The values of one field as bits, bit i standing for value i (the year
// field's bit 0 for 1970). Day of week 7 is Sunday, bit 0.
template <std::size_t N>
std::expected<std::bitset<N>, CronError> parse_field(const FieldSpec& f, std::string_view text) {
    std::bitset<N> bits;
    // Years are stored from 0, so 2100 lands on bit 130, the last of the 131 bits parse() asks
    // for. Other fields use the value itself, which leaves bit 0 unused for days and months.
    const int base = f.min >= 1970 ? f.min : 0;
    for (auto item : split_at(text, ',')) {
        if (item.empty()) return field_error(f, "empty item in", text);
        std::string_view range = item;
        int step = 1;
        bool stepped = false;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            range = item.substr(0, slash);
            auto s = digits_value(item.substr(slash + 1), 1'000'000);
            if (!s) return field_error(f, "invalid step in", item);
            if (*s == 0) return field_error(f, "step of 0 in", item);
            step = *s;
            stepped = true;
        }
        int lo = 0, hi = 0;
        if (range == "*" || range == "?") {
            lo = f.min;
            hi = f.star_max;
        } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
            auto a = field_value(f, range.substr(0, dash));
            if (!a) return std::unexpected(a.error());
            auto b = field_value(f, range.substr(dash + 1));
            if (!b) return std::unexpected(b.error());
            // Ranges do not wrap: hours "22-2" are refused and have to be written "22-23,0-2".
            if (*a > *b) return field_error(f, "range whose start is past its end:", item);
            lo = *a;
            hi = *b;
        } else {
            auto a = field_value(f, range);
            if (!a) return std::unexpected(a.error());
            lo = *a;
            // A single value with a step runs on to the end of the field: minute "10/15" sets 10,
            // 25, 40 and 55, while plain "10" sets just 10.
            hi = stepped ? f.star_max : *a;
        }
        // Day 7 is folded to 0 only here, after the range check has seen it as 7, so a numeric
        // "5-7" sets bits 5, 6 and 0.
        for (int v = lo; v <= hi; v += step) bits.set(static_cast<std::size_t>((&f == &kWeekday && v == 7) ? 0 : v - base));
    }
    return bits;
}

// Calendar arithmetic on days since 1970-01-01 (the proleptic Gregorian
// calendar of std::chrono).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    const std::chrono::sys_days day{std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) / std::chrono::day(d)};
    return day.time_since_epoch().count();
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
    const std::chrono::year_month_day c{std::chrono::sys_days{std::chrono::days{z}}};
    return {static_cast<int>(c.year()), static_cast<unsigned>(c.month()), static_cast<unsigned>(c.day())};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    const std::chrono::year_month_day_last last{std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) /
                                                std::chrono::last};
    return static_cast<unsigned>(last.day());
}

template <std::size_t N>
std::optional<unsigned> next_set(const std::bitset<N>& bits, unsigned from, unsigned last) {
    // from may be one past last, as when next_local has moved hour 23 on to 24. The loop then does
    // not run, and the empty result tells the caller to carry into the next field up.
    for (unsigned i = from; i <= last && i < N; ++i) {
        if (bits.test(i)) return i;
    }
    return std::nullopt;
}

constexpr std::int64_t kFirstYear = 1970;
constexpr std::int64_t kLastYear = 2100;
constexpr std::int64_t kDaySecs = 86400;

}  // namespace

// Has no error result of its own, so what it returns still has to go through
// CronSchedule::parse(), as next_schedule_time() does. "weekly on monday at 9am" comes out as "0 0
// 9 * * MON *".
std::string parse_schedule_phrase(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    const std::string lowered = lowercase_unicode(trimmed);
    return name_cron_weekdays(is_phrase(lowered) ? phrase_candidate(lowered) : cron_candidate(trimmed));
}

// Five-field cron is refused here, since it is cron_candidate that adds the seconds. Fields are
// read left to right, and the first bad one gives the error.
std::expected<CronSchedule, CronError> CronSchedule::parse(std::string_view expression) {
    const auto words = split_unicode_whitespace(expression);
    if (words.size() != 6 && words.size() != 7) {
        return std::unexpected(CronError{fmt::format("expected 6 or 7 fields, got {}", words.size())});
    }
    CronSchedule s;
    auto fail = [](const CronError& e) { return std::unexpected(e); };
    if (auto b = parse_field<60>(kSecond, words[0])) s.seconds_ = *b; else return fail(b.error());
    if (auto b = parse_field<60>(kMinute, words[1])) s.minutes_ = *b; else return fail(b.error());
    if (auto b = parse_field<24>(kHour, words[2])) s.hours_ = *b; else return fail(b.error());
    if (auto b = parse_field<32>(kDay, words[3])) s.days_ = *b; else return fail(b.error());
    if (auto b = parse_field<13>(kMonth, words[4])) s.months_ = *b; else return fail(b.error());
    if (auto b = parse_field<7>(kWeekday, words[5])) s.weekdays_ = *b; else return fail(b.error());
    if (words.size() == 7) {
        if (auto b = parse_field<131>(kYear, words[6])) s.years_ = *b; else return fail(b.error());
    } else {
        s.years_.set();
    }
    return s;
}

std::optional<std::int64_t> CronSchedule::next_after(std::int64_t after_unix, const TimeZone& zone) const {
    // Bases outside the years searched: before them, the search starts at
    // their beginning; after them, there is nothing to find.
    constexpr std::int64_t kSearchStart = 0;                     // 1970-01-01, with a day's margin below
    constexpr std::int64_t kSearchEnd = 4133980800 + kDaySecs;   // 2101-01-01, with a day's margin
    if (after_unix >= kSearchEnd) return std::nullopt;
    const std::int64_t base = std::max(after_unix, kSearchStart - kDaySecs);
    // The search runs in local seconds and starts one past the base, so that a time equal to
    // after_unix is not found again.
    std::int64_t start = base + zone.offset_at(base) + 1;

    // Wall-clock times that map to instants at or before the base (inside a
    // repeated stretch, or the skipped stretch it fired for) are passed over;
    // each pass over moves past a whole irregular stretch, so few are needed.
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto local = next_local(start);
        if (!local) return std::nullopt;
        const auto r = zone.resolve(*local);
        if (r.instant > after_unix) return r.instant;
        // Taking at least *local + 1 makes start grow on each pass, so the same local time cannot
        // come up twice.
        start = r.regular ? *local + 1 : std::max(*local + 1, r.after_local);
    }
    return std::nullopt;
}

std::optional<std::int64_t> CronSchedule::next_local(std::int64_t from_local) const {
    // Integer division rounds towards zero, so negative times are shifted to round down: -1 gives
    // day -1 and second 86399, which is 23:59:59 on 1969-12-31.
    std::int64_t days = from_local >= 0 ? from_local / kDaySecs : (from_local - kDaySecs + 1) / kDaySecs;
    std::int64_t sod = from_local - days * kDaySecs;
    Civil c = civil_from_days(days);
    std::int64_t y = c.year;
    unsigned mo = c.month, d = c.day;
    unsigned h = static_cast<unsigned>(sod / 3600), mi = static_cast<unsigned>(sod / 60 % 60),
             s = static_cast<unsigned>(sod % 60);
    // Must come before the loop, where y - kFirstYear is cast to unsigned and a negative
    // difference would wrap to a huge index.
    if (y < kFirstYear) {
        y = kFirstYear;
        mo = d = 1;
        h = mi = s = 0;
    }
    // Each step finds the field's next allowed value from the current one;
    // when there is none, the next field up moves on by one and the fields
    // below start again from their lowest value.
    while (y <= kLastYear) {
        // With "0 30 9 * * * *" and a start of 09:30:01, no second fits, so the minute becomes 31;
        // no minute from 31 on fits, so the hour becomes 10; no hour fits, so the day moves on.
        // From that midnight the search finds 09:30:00.
        auto ny = next_set(years_, static_cast<unsigned>(y - kFirstYear), static_cast<unsigned>(kLastYear - kFirstYear));
        if (!ny) return std::nullopt;
        if (static_cast<std::int64_t>(*ny) + kFirstYear != y) {
            y = static_cast<std::int64_t>(*ny) + kFirstYear;
            mo = d = 1;
            h = mi = s = 0;
        }
        auto nm = next_set(months_, mo, 12);
        if (!nm) {
            ++y;
            mo = d = 1;
            h = mi = s = 0;
            continue;
        }
        if (*nm != mo) {
            mo = *nm;
            d = 1;
            h = mi = s = 0;
        }
        // Worked out on each pass because February's length depends on the year. A schedule for
        // February 29 waits for a leap year; one for February 30 runs past 2100 and gives nothing.
        const unsigned dim = days_in_month(y, mo);
        std::optional<unsigned> nd;
        for (unsigned day = d; day <= dim; ++day) {
            if (!days_.test(day)) continue;
            const std::chrono::weekday weekday{std::chrono::sys_days{std::chrono::days{days_from_civil(y, mo, day)}}};
            const std::size_t wd = weekday.c_encoding();  // Sunday 0
            // Day of month and day of week must both match, unlike classic cron, where either is
            // enough when both are restricted: "0 0 0 13 * FRI *" fires only on a Friday the 13th.
            if (weekdays_.test(wd)) {
                nd = day;
                break;
            }
        }
        if (!nd) {
            ++mo;
            d = 1;
            h = mi = s = 0;
            continue;
        }
        if (*nd != d) {
            d = *nd;
            h = mi = s = 0;
        }
        auto nh = next_set(hours_, h, 23);
        if (!nh) {
            ++d;
            h = mi = s = 0;
            continue;
        }
        if (*nh != h) {
            h = *nh;
            mi = s = 0;
        }
        auto nmi = next_set(minutes_, mi, 59);
        if (!nmi) {
            ++h;
            mi = s = 0;
            continue;
        }
        if (*nmi != mi) {
            mi = *nmi;
            s = 0;
        }
        auto ns = next_set(seconds_, s, 59);
        if (!ns) {
            ++mi;
            s = 0;
            continue;
        }
        // Still wall-clock seconds, not an instant; next_after() has the zone turn it into one.
        return days_from_civil(y, mo, d) * kDaySecs + h * 3600 + mi * 60 + *ns;
    }
    return std::nullopt;
}

// The two empty outcomes differ: an error means the schedule could not be read, while an empty
// optional means it is valid but no time was found after after_unix.
std::expected<std::optional<std::int64_t>, CronError> next_schedule_time(std::string_view schedule,
                                                                        std::int64_t after_unix,
                                                                        const TimeZone& zone) {
    auto parsed = CronSchedule::parse(parse_schedule_phrase(schedule));
    if (!parsed) return std::unexpected(parsed.error());
    return parsed->next_after(after_unix, zone);
}

}  // namespace orvo::core
