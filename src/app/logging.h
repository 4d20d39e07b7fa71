#pragma once
// Logging of the desktop process: the console and logs/orvo.log in the data
// directory (appended, created when missing; past 10 MiB it moves to
// orvo.1.log, with orvo.2.log and orvo.3.log the older ones), one line per
// event:
//   2025-03-01T09:15:02.123456Z  INFO orvo: Server is ready
// The filter comes from ORVO_LOG when it is set and valid, else "info".
#include <string>
#include <string_view>

namespace orvo::app {

inline constexpr const char* kLogFilterVar = "ORVO_LOG";

// Directives separated by commas: a level alone, or target=level.
bool valid_log_filter(std::string_view filter);

// ORVO_LOG when valid, else "info".
std::string log_filter_from_env();

// Never fails: without a usable data directory it logs to the console only.
void init_logging();

}  // namespace orvo::app
