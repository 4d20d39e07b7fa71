#pragma once
// The log of the apps' lifecycle and supervision.
#include "core/log.h"

namespace orvo::server::apps {

const core::Logger& apps_log();

}  // namespace orvo::server::apps
