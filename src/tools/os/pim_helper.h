#pragma once
// The PIM helper: one calendar, contacts or reminders operation over the
// desktop's store, answered as the lines a person reads (a failure is one
// line beginning "ERROR: "), and the reading of those lines into the tool's
// result.
//
//   auto r = run_pim_helper(opener, "reminders", "list", {{"list", "Personal"}}, ctx.cancel);
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "platform/pim/pim_store.h"
#include "tools/os/pim_text.h"
#include "tools/tool.h"

namespace orvo::tools::os {

// What one operation printed, and whether it failed (exit status 1).
struct PimOutput {
    std::string text;
    bool failed = false;
};

struct InvitationReply;

// The operation's other inputs: the time it runs at, the calendars the
// agenda reads when no calendar is named (empty: all), and how an answer to
// an invitation reaches its organizer when the calendar leaves that to us
// (the line the answer shows; unset: it does not).
struct PimRun {
    std::time_t now = 0;
    std::vector<std::string> tracked;
    std::function<std::string(const InvitationReply&)> mail_reply;
};

// Runs domain "calendar", "contacts" or "reminders" and its action.
PimOutput run_pim_operation(platform::pim::PimStore& store, std::string_view domain, std::string_view action,
                            const PimParams& params, const PimRun& run);

// The helper's printed lines as the tool's result: trimmed; a text that
// begins "ERROR: " is an error without every leading "ERROR: "; otherwise a
// success unless the run failed.
ToolResult pim_output_result(std::string_view printed, bool failed);

// Opens the desktop's store; the reason when it cannot be reached.
using PimOpener = std::function<platform::pim::PimResult<std::unique_ptr<platform::pim::PimStore>>()>;
// Evolution Data Server on the session bus.
PimOpener eds_opener();

struct PimLimits {
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    std::string timed_out = "PIM helper timed out";
};

// One operation on a thread of its own: its result; `limits.timed_out` past
// the limit; the not-available text naming os(resource: domain) when the
// store cannot be opened.
ToolResult run_pim_helper(const PimOpener& open, std::string_view domain, std::string_view action, PimParams params,
                          const core::CancellationToken& cancel, PimRun run = {}, PimLimits limits = {});

}  // namespace orvo::tools::os
