/*
 * Builds the tool registry and later sets it discovering. The first function fills the options
 * (tool folders, caches, launch hooks) and does no discovery; the second supplies the port and
 * notifier, then hands the registry to a background thread. They are separate because the port
 * comes with the second call.
 */
#include "qapp/apps/sidecar_tools_startup.h"

#include "core/runtime.h"
#include "qapp/child_guard.h"

namespace orvo::qapp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<SidecarToolRegistry> make_sidecar_tool_registry(const fs::path& data_dir, const std::string& api_url) {
    SidecarToolRegistry::Options o;
    o.installed_dir = data_dir / "orvo" / "tools";
    o.user_dir = data_dir / "user" / "tools";
    std::error_code ec;
    // An error is dropped here and below: a folder that cannot be made does not stop start-up.
    fs::create_directories(o.installed_dir, ec);
    fs::create_directories(o.user_dir, ec);
    o.signing_keys = std::make_shared<SigningKeyCache>(api_url, std::chrono::hours(24));
    o.revocations = std::make_shared<RevocationCache>(api_url, std::chrono::hours(1), SteadyClock{}, nullptr,
                                                      saved_revocations_path(data_dir));
    o.launch.data_dir = data_dir;
    // An earlier copy of the executable is ended first; the running tool is
    // held by the process guard, which ends it with the program.
    o.launch.before_spawn = [](const fs::path& executable) { (void)reap_existing_for(executable); };
    o.launch.on_spawned = [](pid_t pid) { register_plugin_child(pid); };
    return std::make_shared<SidecarToolRegistry>(std::move(o));
}

void start_sidecar_tools(std::shared_ptr<SidecarToolRegistry> registry, std::uint16_t port,
                         QuarantineNotifier notifier) {
    // Port and notifier are set before the thread exists, so discovery cannot begin without them.
    registry->set_port(port);
    registry->set_quarantine_notifier(std::move(notifier));
    (void)core::spawn([registry = std::move(registry)] { registry->discover_tools(); }, "sidecar tool discovery");
}

}  // namespace orvo::qapp
