#pragma once
// Reminders the loop adds to a run's requests by itself.
#include <cstdint>
#include <string>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

// "Message sent at {local time}.", the first reminder of every run.
std::string message_time_text(std::int64_t unix_secs);
// After the reminders of a run's first request, for a channel other than
// the interface's own: the note that the model has its whole toolset there.
void add_channel_note(const RunCore& st, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
