#pragma once
// GET /browser/status: whether the extension is connected and whether a
// built-in browser can be found on this machine.
namespace orvo::server {

struct AppState;
class ApiHandlers;

void register_browser_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
