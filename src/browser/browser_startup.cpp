#include "browser/browser_startup.h"

#include <future>

#include "browser/action_executor.h"
#include "browser/default_browser.h"
#include "browser/extension_bridge.h"
#include "browser/tier2_browser.h"
#include "core/env.h"
#include "core/log.h"
#include "core/runtime.h"
#include "tools/registry.h"

namespace orvo::browser {

BrowserControl start_browser(const std::filesystem::path& data_dir, tools::ToolRegistry& registry,
                             std::uint16_t server_port) {
    static const core::Logger log("orvo_browser::startup");
    auto find = [data_dir]() -> std::shared_ptr<Tier2Browser> {
        if (auto binary = find_builtin_browser(data_dir)) {
            log.info("built-in browser found", {{"binary", binary->string()}});
            return std::make_shared<Tier2Browser>(*binary, data_dir);
        }
        log.info("no built-in browser found");
        return nullptr;
    };
    // The lookup reads the whole PATH: while the login shell's part is still
    // coming it runs on a task, so that the start does not wait for the shell.
    std::promise<std::shared_ptr<Tier2Browser>> found;
    auto tier2 = found.get_future().share();
    if (core::env::pending("PATH")) {
        (void)core::spawn(
            [found = std::move(found), find]() mutable {
                try {
                    found.set_value(find());
                } catch (...) {
                    found.set_value(nullptr);
                }
            },
            "built-in browser lookup");
    } else {
        found.set_value(find());
    }
    auto bridge = std::make_shared<ExtensionBridge>();
    start_default_browser_detection(bridge);
    // A lookup that found nothing (a PATH not complete yet, a browser
    // installed since) is made again on the next use; the web tool and the
    // status both ask the executor, so they agree.
    auto look_again = [data_dir]() -> std::shared_ptr<Tier2Browser> {
        auto binary = find_builtin_browser(data_dir);
        if (!binary) return nullptr;
        log.info("built-in browser found on a later lookup", {{"binary", binary->string()}});
        return std::make_shared<Tier2Browser>(*binary, data_dir);
    };
    auto executor = std::make_shared<ActionExecutor>(bridge, std::move(tier2), server_port, std::move(look_again));
    registry.set_browser_executor(executor);
    return {bridge, executor};
}

}  // namespace orvo::browser
