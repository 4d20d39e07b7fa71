/*
 * Hands back a sandbox manager whose start is still running on another thread, so a failure
 * reaches the log and not the caller.
 */
#include "sandbox/sandbox_startup.h"

#include <string>

#include "core/env.h"
#include "core/log.h"

namespace orvo::sandbox {

std::shared_ptr<SandboxManager> start_sandbox(const std::filesystem::path& data_dir) {
    auto manager = std::make_shared<SandboxManager>(ManagerOptions{data_dir});
    manager->initialise_in_background(SandboxConfig{}, [](const SandboxResult<void>& r) {
        static const core::Logger log("orvo_server");
        if (!r) {
            // Only the exact text "true" picks the first wording; the variable is read after the
            // failure and changes nothing in the manager here.
            const bool unsandboxed = core::env::get("ORVO_ALLOW_UNSANDBOXED_SCRIPTS") == "true";
            log.warn(std::string(unsandboxed ? "sandbox init failed, scripts will run unsandboxed: "
                                             : "sandbox init failed, scripts will be refused: ") +
                     r.error().message());
            return;
        }
        log.info("sandbox runtime initialized");
    });
    return manager;
}

}  // namespace orvo::sandbox
