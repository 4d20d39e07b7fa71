#pragma once
// The memory's background curation at start-up: the provider list is
// published for write-time curation and the consolidation task starts
// (once per process; it runs for the life of the process).
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Needs the store and the provider list; does nothing without either.
types::Result<void> memory_consolidation_step(StartupContext& ctx);

}  // namespace orvo::server
