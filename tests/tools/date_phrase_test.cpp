// The organizer's date phrases: each accepted form, the refusals with their
// texts, and the locale styles the answers use.
#include "tools/os/date_phrase.h"

#include <time.h>

#include <gtest/gtest.h>

#include "icu_zone.h"
#include "support/env_guard.h"

namespace orvo::tools::os {
namespace {

// Fixes the time zone and locale for each test, because the parser gives local times and the style
// functions depend on both. SetUp changes the environment and only then has the zone reread from
// TZ; TearDown restores the environment first and rereads it, so later tests get their old zone
// back. The current time is handed to the parser, so phrases such as "in 2 days" do not depend on
// the clock.
class DatePhrase : public ::testing::Test {
protected:
    void SetUp() override {
        env_->set("TZ", "Europe/Berlin");
        env_->set("LC_ALL", "en_US.UTF-8");
        test::use_zone_of_tz();
    }
    void TearDown() override {
        env_.reset();
        test::use_zone_of_tz();
    }
    // Optional so that TearDown can end the guard early, before the zone is reread; a plain member
    // would restore the environment too late.
    std::optional<::orvo::test::EnvGuard> env_{std::in_place};
};

std::time_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so June 2025 is stored as 125 and 5.
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // A negative value has mktime work out summer time itself: in Berlin a June date gets UTC+2
    // and 1 December gets UTC+1.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST_F(DatePhrase, AcceptedForms) {
    // The ten seconds matter: "in 90 minutes" keeps them, while "today" goes back to midnight. No
    // clock change falls within the spans below, so a day is 86400 seconds.
    const std::time_t now = local(2025, 6, 15, 14, 32, 10);
    // A text with its own offset ignores the Berlin zone: 14:00Z and 16:00+02:00 are both
    // 1718460000. Fractions of a second are dropped.
    const std::pair<const char*, std::time_t> cases[] = {
        {"  Today ", local(2025, 6, 15)},
        {"TOMORROW", local(2025, 6, 16)},
        {"in 90 minutes", now + 90 * 60},
        {"in 90 mins", now + 90 * 60},
        {"in 90 min", now + 90 * 60},
        {"in 1 hour", now + 3600},
        {"In 2 Days", now + 2 * 86400},
        {"in 3 weeks", now + 21 * 86400},
        {"2024-06-15 14:00", local(2024, 6, 15, 14)},
        {"2024-06-15 14:00:30", local(2024, 6, 15, 14, 0, 30)},
        {"2024-06-15", local(2024, 6, 15)},
        {"06/15/2024", local(2024, 6, 15)},
        {"6/5/2024 09:05", local(2024, 6, 5, 9, 5)},
        {"2024-06-15T14:00:00Z", 1718460000},
        {"2024-06-15T16:00:00+02:00", 1718460000},
        {"2024-06-15T14:00:00.250z", 1718460000},
        {"June 15, 2024 at 2:00:00 PM", local(2024, 6, 15, 14)},
        {"december 1, 2024 at 12:05:00 am", local(2024, 12, 1, 0, 5)},
        {"2024-02-29", local(2024, 2, 29)},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_date_phrase(text, now);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
        EXPECT_EQ(*got, want) << text;
    }
}

TEST_F(DatePhrase, Refusals) {
    const std::time_t now = local(2025, 6, 15, 14, 32);
    // Phrases that begin with "in" have their own text, which quotes them without outer spaces;
    // null stands for the general text. A count of 99999999999999 fits 64 bits, but times 604800
    // seconds a week it does not, and the 23-digit count does not fit at all.
    const std::pair<const char*, const char*> cases[] = {
        {"in 2 hrs", "Could not parse relative date: 'in 2 hrs'"},
        {" in three days ", "Could not parse relative date: 'in three days'"},
        {"in 3 days please", "Could not parse relative date: 'in 3 days please'"},
        {"in -1 week", "Could not parse relative date: 'in -1 week'"},
        {"in 99999999999999 weeks", "Could not parse relative date: 'in 99999999999999 weeks'"},
        {"in 99999999999999999999999 days", "Could not parse relative date: 'in 99999999999999999999999 days'"},
        {"in 5", "Could not parse relative date: 'in 5'"},
        {"2024-06-15T14:00", nullptr},
        {"2023-02-29", nullptr},
        {"2024-13-01", nullptr},
        {"2024-06-15 24:00", nullptr},
        {"06/15/24", nullptr},
        {"next friday", nullptr},
        {"", nullptr},
        {"June 15, 2024 at 13:00:00 PM", nullptr},
    };
    for (const auto& [text, message] : cases) {
        auto got = parse_date_phrase(text, now);
        ASSERT_FALSE(got.has_value()) << text;
        if (message) {
            EXPECT_EQ(got.error().message(), message);
        } else {
            // The cases with no message of their own have no spaces at their ends, so the raw text
            // is already what the parser quotes.
            std::string trimmed = text;
            EXPECT_EQ(got.error().message(), "Could not parse date: '" + trimmed +
                                                 "'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'");
        }
    }
}

TEST_F(DatePhrase, LocaleStyles) {
    const std::time_t t = local(2025, 6, 15, 14, 5);
    EXPECT_EQ(medium_date(t), "Jun 15, 2025");
    // 14:05 on the 12-hour clock of en_US.
    EXPECT_EQ(short_time(t), "2:05 PM");
    EXPECT_EQ(medium_date_time(t), "Jun 15, 2025, 2:05 PM");
}

}  // namespace
}  // namespace orvo::tools::os
