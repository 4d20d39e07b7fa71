#include "browser/browser_startup.h"

#include "browser/action_executor.h"
#include "browser/default_browser.h"
#include "browser/extension_bridge.h"
#include "browser/tier2_browser.h"
#include "core/log.h"
#include "tools/registry.h"

namespace orvo::browser {

BrowserControl start_browser(const std::filesystem::path& data_dir, tools::ToolRegistry& registry,
                             std::uint16_t server_port) {
    static const core::Logger log("orvo_browser::startup");
    std::shared_ptr<Tier2Browser> tier2;
    if (auto binary = find_builtin_browser(data_dir)) {
        tier2 = std::make_shared<Tier2Browser>(*binary, data_dir);
        log.info("built-in browser found", {{"binary", binary->string()}});
    } else {
        log.info("no built-in browser found");
    }
    auto bridge = std::make_shared<ExtensionBridge>();
    start_default_browser_detection(bridge);
    auto executor = std::make_shared<ActionExecutor>(bridge, std::move(tier2), server_port);
    registry.set_browser_executor(executor);
    return {bridge, executor};
}

}  // namespace orvo::browser
