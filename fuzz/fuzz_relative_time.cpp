// One-shot schedules from relative times: any text at any clock reading gives
// nothing or a seven-field expression the scheduler's parser accepts, whose
// year is the target's and not past 2100. The first eight bytes are the
// clock (Unix seconds), the rest the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/schedule.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "tools/event_tool/relative_time.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int64_t now = 0;
    std::memcpy(&now, data, 8);
    // Clocks between 1970 and 2100, where a scheduler runs.
    now = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) % 4102444800ull);
    const std::string_view text = fuzz::as_text(data + 8, size - 8);
    const auto cron = orvo::tools::relative_time_to_cron(text, now, orvo::core::TimeZone::utc());
    if (!cron) return 0;
    const auto fields = orvo::core::split_at(*cron, ' ');
    if (fields.size() != 7) std::abort();
    if (!orvo::core::CronSchedule::parse(orvo::core::parse_schedule_phrase(*cron))) std::abort();
    if (std::atoi(std::string(fields[6]).c_str()) > 2100) std::abort();
    return 0;
}
