#pragma once
// The log of the cloud account routes and their services.
#include "core/log.h"

namespace orvo::server {

inline const core::Logger& orvoai_log() {
    static const core::Logger l("orvo_server::handlers::orvoai");
    return l;
}

}  // namespace orvo::server
