#pragma once
// Browser control at start-up: finds the built-in browser (started only on
// first use) and puts the action executor in the tool registry's slot.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::browser {

class ActionExecutor;
class ExtensionBridge;

struct BrowserControl {
    std::shared_ptr<ExtensionBridge> bridge;
    std::shared_ptr<ActionExecutor> executor;
};

BrowserControl start_browser(const std::filesystem::path& data_dir, tools::ToolRegistry& registry,
                             std::uint16_t server_port);

}  // namespace orvo::browser
