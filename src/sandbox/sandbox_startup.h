#pragma once
// The process sandbox as the server starts it: the manager with its two
// filtering proxies on 127.0.0.1 and the start-up lists (empty).
#include <filesystem>
#include <memory>

#include "sandbox/sandbox_manager.h"

namespace orvo::sandbox {

// The manager, starting in the background (bubblewrap's probe runs a
// child): its calls wait for the start, and initialised() then tells
// whether it runs. A failure is logged once: scripts are then refused,
// unless ORVO_ALLOW_UNSANDBOXED_SCRIPTS is "true", when they run
// unsandboxed.
std::shared_ptr<SandboxManager> start_sandbox(const std::filesystem::path& data_dir);

}  // namespace orvo::sandbox
