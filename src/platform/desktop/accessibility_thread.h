#pragma once
// The one thread every AT-SPI call of this process runs on, with a time
// limit for each job. Kept out of the public headers: only the .cpp files
// of this folder use it.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/platform_error.h"

namespace orvo::platform::a11y {

// Runs `job` on the accessibility thread (connecting to the bus first, once)
// and waits for it at most `limit`: then "Desktop action timed out after
// {}s" and the job goes on there alone.
std::expected<std::string, Error> run(std::function<std::expected<std::string, Error>()> job,
                                      std::chrono::milliseconds limit);

}  // namespace orvo::platform::a11y
