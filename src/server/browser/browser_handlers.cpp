#include "server/browser/browser_handlers.h"

#include <nlohmann/json.hpp>

#include "browser/tier2_browser.h"
#include "config/data_dir.h"
#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

net::Response status(const tools::ToolRegistry* tools) {
    auto executor = tools ? tools->browser_executor() : nullptr;
    bool extension = executor && executor->extension_connected();
    auto data_dir = config::resolve_data_dir();
    bool built_in = browser::find_builtin_browser(data_dir ? *data_dir : std::filesystem::path()).has_value();
    return json_response(nlohmann::json{{"builtInAvailable", built_in}, {"extensionConnected", extension}});
}

}  // namespace

void register_browser_handlers(std::shared_ptr<tools::ToolRegistry> tools, ApiHandlers& api) {
    api.set("browser_status", [tools = std::move(tools)](net::Request&) { return status(tools.get()); });
}

}  // namespace orvo::server
