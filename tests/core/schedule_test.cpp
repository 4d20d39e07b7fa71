/*
 * Pins how free-form schedule text becomes a seven-field cron text, and how that text yields the
 * next firing instant. One table feeds parse_schedule_phrase and is used again to check that
 * results the evaluator accepts read back as themselves. A second table goes through next_text,
 * which folds an error, no occurrence and an instant into one string so that a single comparison
 * covers all three. The other cases drive CronSchedule directly for chained firings, refused
 * expressions and bases at the ends of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>
#include <string>

#include "core/schedule.h"
#include "core/text.h"
#include "core/time.h"

namespace core = orvo::core;

namespace {

// The expected text is compared as a plain string, so spacing and letter case count: a numeric 1-5
// comes back as MON-FRI, while a typed mon-fri keeps its lower case.
struct PhraseCase {
    const char* input;
    const char* expected;
};

// The reader's table: phrases, cron texts of five to seven fields, and the
// shapes the evaluator refuses later.
const PhraseCase kPhrases[] = {
    {"weekdays at 9am", "0 0 9 * * MON-FRI *"},
    {"daily at 7am", "0 0 7 * * * *"},
    {"every weekday at 9:30am", "0 30 9 * * MON-FRI *"},
    {"weekends at 10", "0 0 10 * * SUN,SAT *"},
    {"weekly at 8am", "0 0 8 * * SUN *"},
    {"weekly on monday at 8am", "0 0 8 * * MON *"},
    {"at 7:15pm", "0 15 19 * * * *"},
    {"at 21", "0 0 21 * * * *"},
    {"at 25", "0 0 0 * * * *"},
    {"daily", "0 0 0 * * * *"},
    {"daily at noon", "0 0 0 * * * *"},
    {"daily at 12am", "0 0 0 * * * *"},
    {"daily at 12:30am", "0 30 0 * * * *"},
    {"daily at 12pm", "0 0 12 * * * *"},
    {"daily at 9 pm", "0 0 9 * * * *"},
    {"every day at 6pm", "0 0 18 * * * *"},
    {"every 5 min", "every 5 min"},
    {"every monday at 9am", "0 0 9 * * MON *"},
    {"every tuesday", "0 0 0 * * TUE *"},
    {"Mondays and Fridays at 7:30pm", "0 30 19 * * MON,FRI *"},
    {"at 9am on sat, sun", "0 0 9 * * SUN,SAT *"},
    {"daily on weekdays at 8am", "0 0 8 * * MON-FRI *"},
    // Phrases read as nothing come back as written, for the evaluator to refuse.
    {"every morning", "every morning"},
    {"every fortnight at 9", "every fortnight at 9"},
    {"  Every Moonday AT 9AM ", "every moonday at 9am"},
    {"9am", "0 9am * * * *"},
    {"every 30 minutes", "0 */30 * * * * *"},
    {"every minute", "0 */5 * * * * *"},
    {"every 2 hours", "0 0 */2 * * * *"},
    {"hourly", "0 0 * * * * *"},
    {"daily at 9am for an hour", "0 0 * * * * *"},
    {"every 10 seconds", "*/10 * * * * * *"},
    {"every second tuesday", "*/30 * * * * * *"},
    {"0 9 * * 1-5", "0 0 9 * * MON-FRI *"},
    {"30 8 * * *", "0 30 8 * * * *"},
    {"*/15 * * * *", "0 */15 * * * * *"},
    {"0 9 * * 7", "0 0 9 * * SUN *"},
    {"0 9 * * 1,3,5", "0 0 9 * * MON,WED,FRI *"},
    {"0 9 * * 1-5/2", "0 0 9 * * MON-FRI/2 *"},
    {"0 9 * * 8", "0 0 9 * * 8 *"},
    {"0 9 * * mon-fri", "0 0 9 * * mon-fri *"},
    {"9:30", "0 30 9 * * * *"},
    {"0 9:30 * * 1-5", "0 30 9 * * MON-FRI *"},
    // Six fields are seconds first: the year is appended.
    {"0 30 9 * * 1", "0 30 9 * * MON *"},
    {"0 0 */2 * * *", "0 0 */2 * * * *"},
    {"0 0 9 * * 1-5 *", "0 0 9 * * MON-FRI *"},
    {"", "0  * * * *"},
    {"   \t ", "0  * * * *"},
    {"in 5 minutes", "0 in 5 minutes * * * *"},
    {"  Weekdays AT 9AM ", "0 0 9 * * MON-FRI *"},
    {"every 0 minutes", "0 */0 * * * * *"},
    {"every 90 minutes", "0 */90 * * * * *"},
    {"every 99999999999 minutes", "0 */5 * * * * *"},
    {"0 9 * * +1", "0 0 9 * * MON *"},
};

// Five-field input gains a leading 0 for seconds and a trailing * for the year, so "30 8 * * *"
// must give "0 30 8 * * * *". A pm hour is shifted by twelve: 7:15pm lands in the minute and hour
// fields as 15 19.
TEST(SchedulePhrase, ReadsTheTable) {
    for (const auto& c : kPhrases) {
        EXPECT_EQ(core::parse_schedule_phrase(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

// The reader returns a string even for text it cannot interpret, so refusal has to come from the
// evaluator. Both stages run here in that order.
TEST(SchedulePhrase, APhraseReadAsNothingNeverEvaluates) {
    for (const char* phrase : {"every morning", "every 5 min", "every fortnight at 9", "every",
                               "every monday-ish", "at"}) {
        const std::string read = core::parse_schedule_phrase(phrase);
        EXPECT_FALSE(core::CronSchedule::parse(read)) << phrase << " -> " << read;
        // Names one result separately: text that was not understood must not turn into a valid job
        // that runs daily at nine.
        EXPECT_NE(read, "0 0 9 * * * *") << phrase;
    }
}

// A result can be stored and read again without drifting, because reading it a second time must
// change nothing.
TEST(SchedulePhrase, SevenFieldResultsReadBackUnchanged) {
    for (const auto& c : kPhrases) {
        const std::string once = core::parse_schedule_phrase(c.input);
        // Texts the evaluator refuses, such as "every morning", are outside this guarantee.
        if (!core::CronSchedule::parse(once)) continue;
        // The evaluator also takes six fields, but the reader appends a year to those, so they
        // would come back longer than they went in.
        if (core::split_unicode_whitespace(once).size() != 7) continue;
        EXPECT_EQ(core::parse_schedule_phrase(once), once) << "input: \"" << c.input << "\"";
    }
}

// The literal is unwrapped without a check, so it has to be a valid UTC date and time.
std::int64_t utc(const char* text) { return core::parse_utc_datetime(text).value(); }

// The zone arrives twice: the object steers the search, the name steers the printing. Both must
// mean the same zone, or the printed offset would not belong to the instant that was searched for.
std::string next_text(const char* schedule, std::int64_t after, const core::TimeZone& zone,
                      const char* zone_name) {
    auto next = core::next_schedule_time(schedule, after, zone);
    if (!next) return "invalid: " + next.error().message;
    // The outer result was fine and the inner one is empty: the schedule is valid but has nothing
    // left to fire, as with 30 February.
    if (!*next) return "none";
    if (zone_name == nullptr) return core::format_rfc3339_utc(**next).value();
    return core::format_in_zone(**next, "%Y-%m-%dT%H:%M:%S%:z", zone_name).value();
}

struct NextCase {
    const char* schedule;
    // The base itself is excluded: Friday 2025-06-13 09:00:00 as base for "0 0 9 13 * FRI *" gives
    // 2026-02-13. It stays UTC when a zone is set, so 2025-03-09 05:00:00 is midnight in New York.
    const char* after;   // UTC
    const char* zone;    // null for UTC
    const char* expected;
};

// Several rows sit on an edge. Day of month and weekday must both match, bases before 1970 start
// at the epoch, and 1 January has no occurrence after 2100-01-01. With 1 as Monday, 2-6 after
// Saturday 2025-03-08 10:00 first matches on Tuesday the 11th, since that Saturday's 09:30 has
// passed.
const NextCase kNext[] = {
    {"weekdays at 9am", "2025-03-03 10:00:00", nullptr, "2025-03-04T09:00:00+00:00"},
    // 2025-03-04 is a Tuesday: the next Monday, not the next day.
    {"every monday at 9am", "2025-03-04 10:00:00", nullptr, "2025-03-10T09:00:00+00:00"},
    {"0 9 * * 7", "2025-03-03 10:00:00", nullptr, "2025-03-09T09:00:00+00:00"},
    {"hourly", "2025-03-03 10:00:00", nullptr, "2025-03-03T11:00:00+00:00"},
    {"every 15 minutes", "2025-03-03 10:00:00", nullptr, "2025-03-03T10:15:00+00:00"},
    {"weekly at 8am", "2025-03-03 10:00:00", nullptr, "2025-03-09T08:00:00+00:00"},
    {"30 5 9 1 3 * 2025", "2025-03-03 10:00:00", nullptr, "none"},
    {"30 5 9 1 3 * 2025", "2025-02-03 10:00:00", nullptr, "2025-03-01T09:05:30+00:00"},
    {"0 0 0 30 2 * *", "2025-03-03 10:00:00", nullptr, "none"},
    {"0 0 0 29 2 * *", "2025-03-03 10:00:00", nullptr, "2028-02-29T00:00:00+00:00"},
    {"0 * * * * * *", "2025-03-03 10:00:30", nullptr, "2025-03-03T10:01:00+00:00"},
    {"0 0 9 13 * FRI *", "2025-01-01 00:00:00", nullptr, "2025-06-13T09:00:00+00:00"},
    {"0 0 9 13 * FRI *", "2025-06-13 09:00:00", nullptr, "2026-02-13T09:00:00+00:00"},
    {"0 30 9 * * 2-6 *", "2025-03-08 10:00:00", nullptr, "2025-03-11T09:30:00+00:00"},
    {"0 30 9 * * mon-FRI", "2025-03-08 10:00:00", nullptr, "2025-03-10T09:30:00+00:00"},
    {"0 0 12 1 jan-Mar/2 ?", "2025-01-01 12:00:00", nullptr, "2025-03-01T12:00:00+00:00"},
    {"0 0 0 1 1 * 2100", "2099-06-01 00:00:00", nullptr, "2100-01-01T00:00:00+00:00"},
    {"0 0 0 1 1 * *", "2100-01-01 00:00:00", nullptr, "none"},
    {"*/20 * * * * * *", "2025-03-03 10:00:59", nullptr, "2025-03-03T10:01:00+00:00"},
    {"0 0 0 * * * *", "1960-05-05 00:00:00", nullptr, "1970-01-01T00:00:00+00:00"},
    {"0 0 0 * * * *", "1969-12-31 23:00:00", nullptr, "1970-01-01T00:00:00+00:00"},
    {"0 59 23 31 12 * *", "2025-12-31 23:59:00", nullptr, "2026-12-31T23:59:00+00:00"},
    // A skipped wall-clock time fires at the change of offset.
    {"0 30 2 * * * *", "2025-03-09 05:00:00", "America/New_York", "2025-03-09T03:00:00-04:00"},
    {"0 30 2 * * * *", "2025-03-09 07:00:00", "America/New_York", "2025-03-10T02:30:00-04:00"},
    {"0 30 2 * * * *", "2025-03-08 05:00:00", "America/New_York", "2025-03-08T02:30:00-05:00"},
    // A repeated one fires at its first instant, once.
    {"0 30 2 * * * *", "2025-10-25 12:00:00", "Europe/Berlin", "2025-10-26T02:30:00+02:00"},
    {"0 30 2 * * * *", "2025-10-26 00:30:00", "Europe/Berlin", "2025-10-27T02:30:00+01:00"},
    {"0 0 * * * * *", "2025-10-26 00:00:00", "Europe/Berlin", "2025-10-26T03:00:00+01:00"},
    {"0 */30 * * * * *", "2025-10-26 00:30:00", "Europe/Berlin", "2025-10-26T03:00:00+01:00"},
};

TEST(CronSchedule, FindsTheNextOccurrence) {
    for (const auto& c : kNext) {
        core::TimeZone zone = c.zone ? core::TimeZone::named(c.zone).value() : core::TimeZone::utc();
        EXPECT_EQ(next_text(c.schedule, utc(c.after), zone, c.zone), c.expected)
            << c.schedule << " after " << c.after << (c.zone ? " in " : "") << (c.zone ? c.zone : "");
    }
}

TEST(CronSchedule, ARepeatedHourFiresOnce) {
    // Every minute through the night the clocks go back: the repeated
    // stretch 02:00-03:00 fires once, at its first instants.
    const auto zone = core::TimeZone::named("Europe/Berlin").value();
    // Fires at minute 30 of each hour. In UTC the four results are 23:30, 00:30, 02:30 and 03:30:
    // the instant 01:30, which reads 02:30+01:00 in Berlin, is passed over.
    auto s = core::CronSchedule::parse("0 30 * * * * *").value();
    std::int64_t t = utc("2025-10-25 23:00:00");  // 01:00 CEST
    std::vector<std::string> fired;
    for (int i = 0; i < 4; ++i) {
        // Feeding each result back as the next base moves forward only because the base is
        // excluded; otherwise the same instant would come back four times.
        t = s.next_after(t, zone).value();
        fired.push_back(core::format_in_zone(t, "%H:%M%:z", "Europe/Berlin").value());
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"01:30+02:00", "02:30+02:00", "03:30+01:00", "04:30+01:00"}));
}

// These go straight to the evaluator. Through the phrase reader, five stars would first gain their
// seconds and year and no longer be a refused text.
TEST(CronSchedule, RefusesWhatTheDialectLacks) {
    const char* refused[] = {
        "0 in 5 minutes * * * *", "0 */0 * * * * *", "0 0 9 * * 5-1 *", "0 0 9 L * * *",
        "0 0 9 1W * * *", "0 0 9 * * MON#2 *", "0 @daily * * * *", "@daily", "0 0 9 * * 8 *",
        "0 60 * * * * *", "0 0 24 * * * *", "0 0 0 0 * * *", "0 0 0 32 * * *", "0 0 0 * 13 * *",
        "0 0 0 * 0 * *", "0 0 0 * * * 1969", "0 0 0 * * * 2101", "0 0 0 * FOO * *", "0 0 0 * * FEB *",
        "0 0 0 JAN * * *", "0 0,,1 * * * * *", "0 0- * * * * *", "0 */ * * * * *", "0 1/2/3 * * * *",
        "* * * * *", "0 0 0 * * * * *", "", "0  * * * *", "0 -1 * * * * *", "0 +1 * * * * *",
        "0 99999999999999 * * * * *", "0 0 9 9am * * * *",
    };
    for (const char* expr : refused) {
        EXPECT_FALSE(core::CronSchedule::parse(expr).has_value()) << expr;
    }
    // The reader wraps the three words as "0 in 5 minutes * * * *", so the message counts eight
    // fields and not the three that were typed.
    auto e = core::next_schedule_time("in 5 minutes", 0, core::TimeZone::utc());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "expected 6 or 7 fields, got 8");
    // Here the count is right at seven, so checking reaches the fields themselves, and "in" sits
    // in the second one, the minute.
    auto field = core::CronSchedule::parse("0 in 5 * * * *");
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().message, "minute field: invalid value \"in\"");
}

TEST(CronSchedule, BasesOutsideTheSearchEnd) {
    // Each second matches, so only the limits of the search can decide the results below.
    auto s = core::CronSchedule::parse("* * * * * * *").value();
    const auto utc_zone = core::TimeZone::utc();
    // Stepping one past this base would overflow the signed type, so the expected answer is an
    // empty result.
    EXPECT_FALSE(s.next_after(std::numeric_limits<std::int64_t>::max(), utc_zone).has_value());
    EXPECT_EQ(s.next_after(std::numeric_limits<std::int64_t>::min(), utc_zone), 0);
    EXPECT_EQ(s.next_after(-1, utc_zone), 0);
    // The last second of 2100 has no successor, in line with the refusal of year 2101 above.
    EXPECT_FALSE(s.next_after(utc("2100-12-31 23:59:59"), utc_zone).has_value());
}

}  // namespace
