#pragma once
// The process sandbox as the server starts it: the manager with its two
// filtering proxies on 127.0.0.1 and the start-up lists (empty).
#include <filesystem>
#include <memory>

#include "sandbox/sandbox_manager.h"

namespace orvo::sandbox {

// The running manager, or none when it could not start. The failure is
// logged once: scripts are then refused, unless
// ORVO_ALLOW_UNSANDBOXED_SCRIPTS is "true", when they run unsandboxed.
std::shared_ptr<SandboxManager> start_sandbox(const std::filesystem::path& data_dir);

}  // namespace orvo::sandbox
