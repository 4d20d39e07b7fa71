#include "server/browser/browser_startup.h"

#include "browser/native_host.h"
#include "server/browser/browser_handlers.h"

namespace orvo::server {

browser::BrowserControl start_browser_control(const std::filesystem::path& data_dir,
                                              const std::shared_ptr<tools::ToolRegistry>& tools, std::uint16_t port,
                                              const std::optional<std::string>& extension_id,
                                              SubsystemRegistries into) {
    register_browser_handlers(tools, into.handlers);
    if (!tools) return {};
    auto control = browser::start_browser(data_dir, *tools, port);
    browser::prepare_native_host_manifests(extension_id);
    return control;
}

}  // namespace orvo::server
