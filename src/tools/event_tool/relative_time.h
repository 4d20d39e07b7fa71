#pragma once
// One-shot schedules: a relative time ("in 10 minutes", "2 h") turned into
// the seven-field cron expression of that one local second.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace orvo::tools {

// "{second} {minute} {hour} {day} {month} * {year}" of `now_unix` plus the
// amount, in `zone`; none for a text that does not read, an amount of 0, or
// a target the scheduler cannot reach (past 2100).
std::optional<std::string> relative_time_to_cron(std::string_view text, std::int64_t now_unix,
                                                 const core::TimeZone& zone);

}  // namespace orvo::tools
