#pragma once
// The calendar, contacts and reminders resources of the os tool: each reads
// its members of the organizer record into the PIM helper's parameters and
// answers with the helper's result; the calendar keeps its preferences and
// asks the user which calendars to track.
#include <string_view>

#include "tools/os/mail_resource.h"
#include "tools/os/os_input.h"
#include "tools/os/pim_helper.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools::os {

ToolResult handle_contacts(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                           const core::CancellationToken& cancel);
ToolResult handle_reminders(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                            const core::CancellationToken& cancel);
// `store` holds the preferences; none: nothing is remembered. `mail`: the
// accounts that answers to invitations go out from, where the calendar
// leaves telling the organizer to us.
ToolResult calendar_resource(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                             const db::Store* store, const ToolContext& ctx, const MailAccounts& mail);

}  // namespace orvo::tools::os
