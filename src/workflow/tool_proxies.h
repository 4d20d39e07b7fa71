#pragma once
// The tools a workflow run is handed: one proxy per tool the registry
// lists, each running its calls through the registry's execute path under
// the tool's name (aliases, safeguards, path scope, origin checks and
// resource permits included).
#include <memory>
#include <vector>

namespace orvo::tools {
class Tool;
class ToolRegistry;
}  // namespace orvo::tools

namespace orvo::workflow {

std::vector<std::shared_ptr<tools::Tool>> registry_tool_proxies(std::shared_ptr<const tools::ToolRegistry> registry);

}  // namespace orvo::workflow
