// Reminders the loop adds to a run's requests by itself.
#include "agent/stages/stage.h"
#include "core/time.h"

namespace orvo::agent::stages {

std::string message_time_text(std::int64_t unix_secs) {
    constexpr std::string_view pattern = "%a %Y-%m-%d %H:%M %Z";
    auto when = core::format_local(unix_secs, pattern);
    if (!when) when = core::format_utc(unix_secs, pattern);  // the machine's zone could not be read
    return "Message sent at " + when.value_or(std::string()) + ".";
}

}  // namespace orvo::agent::stages
