#pragma once
// GET /browser/status: whether the extension is connected and whether a
// built-in browser can be found on this machine.
#include <memory>

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

class ApiHandlers;

// `tools` holds the browser actions (and with them the extension's relay);
// without it the extension counts as not connected.
void register_browser_handlers(std::shared_ptr<tools::ToolRegistry> tools, ApiHandlers& api);

}  // namespace orvo::server
