#include "server/browser/browser_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "tools/registry.h"
#include "tools/web_tool/browser_executor.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

net::Response status(const tools::ToolRegistry* tools) {
    auto executor = tools ? tools->browser_executor() : nullptr;
    bool extension = executor && executor->extension_connected();
    bool built_in = executor && executor->has_builtin_browser();
    return json_response(nlohmann::json(
        wire::answers::BrowserStatusAnswer{.built_in_available = built_in, .extension_connected = extension}));
}

}  // namespace

void register_browser_handlers(std::shared_ptr<tools::ToolRegistry> tools, ApiHandlers& api) {
    api.set("browser_status", [tools = std::move(tools)](net::Request&) { return status(tools.get()); });
}

}  // namespace orvo::server
