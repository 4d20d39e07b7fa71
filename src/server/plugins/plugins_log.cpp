#include "server/plugins/plugins_log.h"

namespace orvo::server {

const core::Logger& plugins_log() {
    static const core::Logger l("orvo_server::handlers::plugins");
    return l;
}

}  // namespace orvo::server
