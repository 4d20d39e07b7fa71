#pragma once
// The questions a run waits on an answer for ("ask" and the like): the
// sending end of each waiting run's answer, by request id. It is the table
// tools ask through.
#include "tools/ask_user.h"

namespace orvo::server {

using ApprovalTable = tools::PendingAsks;

}  // namespace orvo::server
