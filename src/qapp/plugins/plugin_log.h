#pragma once
// The log target of the plugin store, its watcher and its sign-in probe.
#include "core/log.h"

namespace orvo::qapp {

inline const core::Logger& plugin_log() {
    static const core::Logger logger("orvo_qapp::plugin");
    return logger;
}

}  // namespace orvo::qapp
