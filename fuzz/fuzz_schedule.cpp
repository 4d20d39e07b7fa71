// Feeds arbitrary bytes to the schedule reader and the cron evaluator. The
// input is split at its first newline: a schedule text, then a base time in
// Unix seconds (anything unreadable reads as 0). The reader never fails, and
// an accepted seven-field result reads back unchanged; an accepted
// expression's next occurrence lies after the base and no later than 2100,
// and is also the next occurrence after the second before it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/schedule.h"
#include "core/text.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
using namespace orvo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [text, base_text] = fuzz::split_first_line(fuzz::as_text(data, size));
    std::int64_t base = 0;
    (void)std::from_chars(base_text.data(), base_text.data() + base_text.size(), base);

    static const TimeZone zones[] = {TimeZone::utc(), TimeZone::named("America/New_York").value(),
                                     TimeZone::named("Europe/Berlin").value()};
    const TimeZone& zone = zones[size % 3];

    const std::string expression = parse_schedule_phrase(text);
    auto schedule = CronSchedule::parse(expression);
    if (!schedule) return 0;
    if (split_unicode_whitespace(expression).size() == 7) {
        ORVO_FUZZ_CHECK(parse_schedule_phrase(expression) == expression);
    }
    const auto next = schedule->next_after(base, zone);
    if (!next) return 0;
    ORVO_FUZZ_CHECK(*next > base);
    ORVO_FUZZ_CHECK(*next < 4133980800 + 86400);  // 2101-01-02
    ORVO_FUZZ_CHECK(schedule->next_after(*next - 1, zone) == next);
    return 0;
}
