/*
 * Gives the apps' code one shared logger, made on first use.
 */
#include "server/apps/apps_log.h"

namespace orvo::server::apps {

const core::Logger& apps_log() {
    static const core::Logger l("orvo_server::apps");
    return l;
}

}  // namespace orvo::server::apps
