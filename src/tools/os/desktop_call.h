#pragma once
// One call to a desktop service (the keyring, the session bus, GSettings, a
// helper program): it runs on a thread of the process's pool, so a service
// that hangs costs the call its time limit and never the caller's thread.
//
//   auto r = run_desktop_call("Secret Service", ctx.cancel, [&](const core::CancellationToken& stop) {
//       return tool_result_ok("OK");
//   });
#include <chrono>
#include <functional>
#include <string_view>

#include "core/cancellation.h"
#include "tools/tool.h"

namespace orvo::tools::os {

inline constexpr std::chrono::seconds kDesktopCallLimit{30};

// The answer of a call that ran out of time.
inline constexpr std::string_view kDesktopCallTimedOut =
    "Timed out after 30s. Narrow the query (specify an account, mailbox, or calendar name, or lower the limit).";

// Runs `work` and gives its result; the time-out text when it has not ended
// within `limit`, and "Cancelled" when `cancel` fires first. In both cases
// the token handed to `work` is cancelled and the work ends in the
// background; its late result is dropped. A work that throws answers
// "{service} error: {what}".
ToolResult run_desktop_call(std::string_view service, const core::CancellationToken& cancel,
                            std::function<ToolResult(const core::CancellationToken& stop)> work,
                            std::chrono::milliseconds limit = kDesktopCallLimit);

}  // namespace orvo::tools::os
