#include "server/browser/browser_handlers.h"

#include <nlohmann/json.hpp>

#include "browser/tier2_browser.h"
#include "config/data_dir.h"
#include "server/app_state.h"
#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

net::Response status(const AppState& state) {
    auto executor = state.tools ? state.tools->browser_executor() : nullptr;
    bool extension = executor && executor->extension_connected();
    auto data_dir = config::resolve_data_dir();
    bool built_in = browser::find_builtin_browser(data_dir ? *data_dir : std::filesystem::path()).has_value();
    return json_response(nlohmann::json{{"builtInAvailable", built_in}, {"extensionConnected", extension}});
}

}  // namespace

void register_browser_handlers(const AppState& state, ApiHandlers& api) {
    api.set("browser_status", [state](net::Request&) { return status(state); });
}

}  // namespace orvo::server
