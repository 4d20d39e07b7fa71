#pragma once
// Skills at start-up: the loader over the data directory's roots, its first
// load (warm from the manifest when it is valid), the folder watcher and the
// background check of the manifest against the folders.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

types::Result<void> skills_step(StartupContext& ctx);

}  // namespace orvo::server
