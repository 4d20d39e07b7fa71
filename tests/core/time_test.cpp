/*
 * Checks the conversions between Unix time and text: RFC 3339 output and parsing, the plain UTC
 * date-time form, and percent patterns rendered in UTC, in a named zone or in the local zone. Most
 * tests walk a table of cases and compare one string per row, because text_or_error folds a value
 * or a failure into the same type. The local-zone test changes process state: it sets TZ through
 * ScopedTz for one row at a time and formats while that object is alive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/env.h"
#include "core/time.h"

namespace core = orvo::core;
namespace env = orvo::core::env;
using namespace std::chrono;

namespace {

// Both limits are inclusive: the tables format each of them and expect an error one second further
// out.
constexpr std::int64_t kMinSecs = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxSecs = 253402300799;  // 9999-12-31T23:59:59Z

// T has to share a common type with std::string, since both arms of the conditional must yield one
// string. The "error: " prefix keeps a failure from passing for formatted text.
template <class T>
std::string text_or_error(const std::expected<T, core::TimeError>& r) {
    return r ? *r : "error: " + r.error().message;
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
public:
    // The old value is read in the initialiser, before the body overwrites it. A null pointer
    // removes TZ, whereas "" sets it to an empty string.
    explicit ScopedTz(const char* value) : old_(env::get("TZ")) {
        if (value)
            (void)env::set("TZ", value);
        else
            (void)env::unset("TZ");
    }
    // An empty old_ leads to removal, so a variable that was absent does not come back as an empty
    // string.
    ~ScopedTz() {
        if (old_)
            (void)env::set("TZ", *old_);
        else
            (void)env::unset("TZ");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(Time, WallClockSecondsAndMillisecondsAgree) {
    const auto ms = core::now_unix_ms();
    const auto s = core::now_unix();
    // The bound lies in November 2023, so a clock that counts from boot would fail. The
    // milliseconds were read first and so cannot be ahead of s on a steady clock; the slack of 2
    // allows for a second boundary or a short stall between the reads.
    EXPECT_GT(s, 1'700'000'000);
    EXPECT_LE(ms / 1000, s);
    EXPECT_GE(ms / 1000, s - 2);
    EXPECT_GE(core::elapsed_ms(core::mono_now()), 0);
}

TEST(Time, Rfc3339UtcWholeSeconds) {
    struct Case {
        std::int64_t secs;
        std::string text;
    };
    // Negative times must round down to the earlier day: dividing -1 by 86400 toward zero would
    // give day 0 instead of 1969-12-31. INT64_MAX has to be refused without overflowing on the
    // way.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {1740821400, "2025-03-01T09:30:00+00:00"},
        {-1, "1969-12-31T23:59:59+00:00"},
        {951782400, "2000-02-29T00:00:00+00:00"},
        {kMaxSecs, "9999-12-31T23:59:59+00:00"},
        {kMinSecs, "0000-01-01T00:00:00+00:00"},
        {kMaxSecs + 1, "error: time 253402300800 is outside the years 0000 to 9999"},
        {kMinSecs - 1, "error: time -62167219201 is outside the years 0000 to 9999"},
        {INT64_MAX, "error: time 9223372036854775807 is outside the years 0000 to 9999"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_or_error(core::format_rfc3339_utc(c.secs)), c.text) << c.secs;
}

TEST(Time, Rfc3339UtcFractionUsesTheFewestOfThreeSixOrNineDigits) {
    struct Case {
        std::int64_t ns;
        std::string text;
    };
    const std::int64_t base = 1740830400LL * 1'000'000'000;  // 2025-03-01T12:00:00Z
    // Trailing zeros stay within a group of three: 250 ms gives .250, 1 microsecond needs six
    // digits and 1 ns needs nine. One nanosecond before the epoch belongs to the last second of
    // 1969.
    const Case cases[] = {
        {base, "2025-03-01T12:00:00+00:00"},
        {base + 250'000'000, "2025-03-01T12:00:00.250+00:00"},
        {base + 1'000, "2025-03-01T12:00:00.000001+00:00"},
        {base + 123'456'000, "2025-03-01T12:00:00.123456+00:00"},
        {base + 1, "2025-03-01T12:00:00.000000001+00:00"},
        {-1, "1969-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) {
        // The tick of system_clock is up to the library, hence the cast. A tick coarser than a
        // nanosecond would lose the last digits of the single-nanosecond rows.
        const system_clock::time_point t{duration_cast<system_clock::duration>(nanoseconds{c.ns})};
        EXPECT_EQ(text_or_error(core::format_rfc3339_utc_precise(t)), c.text) << c.ns;
    }
}

TEST(Time, ParseRfc3339) {
    struct Case {
        std::string text;
        std::int64_t secs;  // INT64_MIN: refused
    };
    // The offset is subtracted from the written time: 10:30 at +01:00 and 04:00 at -05:30 are both
    // 09:30 UTC. Second 60 yields the same value as the second 59 before it.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2025-03-01T09:30:00+00:00", 1740821400},
        {"2025-03-01T10:30:00+01:00", 1740821400},
        {"2025-03-01 04:00:00-05:30", 1740821400},  // a space for "T"
        {"2025-03-01t09:30:00z", 1740821400},
        {"2025-03-01T09:30:00-00:00", 1740821400},
        {"2025-03-01T09:30:00.999999999Z", 1740821400},  // the fraction does not round up
        {"1969-12-31T23:59:59.5Z", -1},
        {"2016-12-31T23:59:60Z", 1483228799},  // leap second
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2025-02-29T00:00:00Z", INT64_MIN},
        {"2025-04-31T00:00:00Z", INT64_MIN},
        {"2025-13-01T00:00:00Z", INT64_MIN},
        {"2025-03-01T24:00:00Z", INT64_MIN},
        {"2025-03-01T09:60:00Z", INT64_MIN},
        {"2025-03-01T09:30:61Z", INT64_MIN},
        {"2025-03-01T09:30:00", INT64_MIN},  // no offset
        {"2025-03-01T09:30Z", INT64_MIN},
        {"2025-03-01T09:30:00.Z", INT64_MIN},
        {"2025-03-01T09:30:00+0100", INT64_MIN},
        {"2025-03-01T09:30:00+24:00", INT64_MIN},
        {"2025-3-01T09:30:00Z", INT64_MIN},
        {"2025-03-01_09:30:00Z", INT64_MIN},
        {"2025-03-01T09:30:00Z ", INT64_MIN},
        {"", INT64_MIN},
    };
    for (const auto& c : cases) {
        auto r = core::parse_rfc3339(c.text);
        if (c.secs == INT64_MIN) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, "invalid RFC 3339 date-time: \"" + c.text + "\"");
        } else {
            // An unwanted refusal becomes INT64_MIN, which no row on this branch expects, so it
            // shows up as a plain mismatch.
            EXPECT_EQ(r.value_or(INT64_MIN), c.secs) << c.text;
        }
    }
    // -86401 is 1969-12-30T23:59:59Z, a negative time that is not a whole number of days.
    // Dereferencing the formatted result relies on each value lying within the limits.
    for (std::int64_t secs : {kMinSecs, std::int64_t{-86401}, std::int64_t{0}, std::int64_t{1740821400}, kMaxSecs})
        EXPECT_EQ(core::parse_rfc3339(*core::format_rfc3339_utc(secs)), secs);
}

TEST(Time, UtcDateTimeTextOfSqlite) {
    EXPECT_EQ(core::parse_utc_datetime("2024-05-01 08:30:00"), 1714552200);
    EXPECT_EQ(text_or_error(core::format_utc(1714552200, "%Y-%m-%d %H:%M:%S")), "2024-05-01 08:30:00");
    for (const char* bad : {"2024-05-01T08:30:00", "2024-05-01 08:30:00Z", "2024-05-01 08:30", "2024-05-32 08:30:00"})
        EXPECT_FALSE(core::parse_utc_datetime(bad)) << bad;
}

TEST(Time, BerlinAcrossBothDaylightSavingChanges) {
    struct Case {
        std::int64_t secs;
        std::string text;
    };
    // The rows of each pair are one second apart. %Z writes the numeric offset and not a name such
    // as CET, and in October it alone tells the two passes through 02:xx apart.
    const Case cases[] = {
        {1711846799, "2024-03-31 01:59:59 +01:00"},  // last second of CET
        {1711846800, "2024-03-31 03:00:00 +02:00"},  // first of CEST: 02:xx never happens
        {1729990799, "2024-10-27 02:59:59 +02:00"},  // last second of CEST
        {1729990800, "2024-10-27 02:00:00 +01:00"},  // 02:xx again, in CET
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_error(core::format_in_zone(c.secs, "%Y-%m-%d %H:%M:%S %Z", "Europe/Berlin")), c.text);
}

TEST(Time, PatternConversions) {
    struct Case {
        std::int64_t secs;
        std::string zone, pattern, text;
    };
    const std::int64_t t = 1736168700;  // 2025-01-06T13:05:00Z, a Monday
    // "-" drops the padding and %e pads with a space. An offset with odd seconds is written in
    // full by %Z but cut to minutes by %z, as in +00:53:28 and +0053.
    const Case cases[] = {
        {t, "Europe/Berlin", "%a %Y-%m-%d %H:%M %Z", "Mon 2025-01-06 14:05 +01:00"},
        {t, "Europe/Berlin", "%A, %B %-d, %Y", "Monday, January 6, 2025"},
        {t, "Europe/Berlin", "%-I:%M %p", "2:05 PM"},
        {t, "Europe/Berlin", "%B %e, %Y at %I:%M:%S %p", "January  6, 2025 at 02:05:00 PM"},
        {t, "Europe/Berlin", "%m/%d/%Y %b %d %y", "01/06/2025 Jan 06 25"},
        {t, "Europe/Berlin", "%F %T %z %:z 100%%", "2025-01-06 14:05:00 +0100 +01:00 100%"},
        {1736121900, "UTC", "%I:%M %p %Z", "12:05 AM +00:00"},  // midnight hour
        {t, "America/New_York", "%H:%M %Z %z", "08:05 -05:00 -0500"},
        {t, "Asia/Kolkata", "%H:%M %Z", "18:35 +05:30"},
        {-2524521600, "Europe/Berlin", "%H:%M:%S %Z %z", "00:53:28 +00:53:28 +0053"},  // local mean time
        {t, "Mars/Olympus", "%H", "error: unknown time zone \"Mars/Olympus\""},
        {t, "UTC", "%Q", "error: unsupported conversion %Q in time pattern \"%Q\""},
        {t, "UTC", "%-a", "error: unsupported conversion in time pattern \"%-a\""},
        {t, "UTC", "%:Z", "error: unsupported conversion in time pattern \"%:Z\""},
        {t, "UTC", "50%", "error: time pattern ends inside a conversion: \"50%\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_error(core::format_in_zone(c.secs, c.pattern, c.zone)), c.text) << c.pattern;
    EXPECT_EQ(text_or_error(core::format_utc(t, "%a %H:%M %Z")), "Mon 13:05 +00:00");
}

TEST(Time, LocalZoneFollowsTz) {
    struct Case {
        const char* tz;
        std::string text;
    };
    const std::int64_t t = 1740821400;  // 2025-03-01T09:30:00Z
    // A leading ":" is skipped and an absolute zoneinfo path is accepted. An empty or unknown zone
    // falls back to UTC instead of failing.
    const Case cases[] = {
        {"Europe/Berlin", "2025-03-01T10:30:00+01:00"},
        {":America/New_York", "2025-03-01T04:30:00-05:00"},
        {"/usr/share/zoneinfo/Asia/Kolkata", "2025-03-01T15:00:00+05:30"},
        {"", "2025-03-01T09:30:00+00:00"},
        {"No/Such_Zone", "2025-03-01T09:30:00+00:00"},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that TZ is restored before the next row. The zone must be
        // looked up afresh after each change; one kept from the first row would fail the later
        // ones.
        ScopedTz tz(c.tz);
        EXPECT_EQ(text_or_error(core::format_rfc3339_local(t)), c.text) << c.tz;
        EXPECT_EQ(text_or_error(core::format_local(t, "%Y-%m-%dT%H:%M:%S%:z")), c.text) << c.tz;
    }
}
