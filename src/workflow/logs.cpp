/*
 * Creates each log target on first use and hands out the same one afterwards.
 */
#include "workflow/logs.h"

namespace orvo::workflow {

const core::Logger& engine_log() {
    static const core::Logger log("orvo_workflow::engine");
    return log;
}

const core::Logger& graph_log() {
    static const core::Logger log("orvo_workflow::graph");
    return log;
}

}  // namespace orvo::workflow
