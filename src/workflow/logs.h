#pragma once
// The workflow component's log targets.
#include "core/log.h"

namespace orvo::workflow {

// Linear runs, activities and their agent loops.
const core::Logger& engine_log();
// Graph runs and their nodes.
const core::Logger& graph_log();

}  // namespace orvo::workflow
