#pragma once
// The log target of the hook registry and its dispatch.
#include "core/log.h"

namespace orvo::qapp {

inline const core::Logger& hook_log() {
    static const core::Logger logger("orvo_qapp::hooks");
    return logger;
}

}  // namespace orvo::qapp
