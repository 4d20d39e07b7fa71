#pragma once
// The log target of the plugin routes and their services.
#include "core/log.h"

namespace orvo::server {

const core::Logger& plugins_log();

}  // namespace orvo::server
