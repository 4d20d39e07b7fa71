#pragma once
// The questions a run waits on an answer for ("ask" and the like): the
// sending end of each waiting run's answer, by request id.
#include <map>
#include <string>

#include "core/oneshot.h"
#include "server/locked.h"

namespace orvo::server {

using ApprovalTable = Locked<std::map<std::string, core::OneshotSender<std::string>>>;

}  // namespace orvo::server
