#pragma once
// The clean-up after a session's browser work: every connected extension is
// asked to hide its indicators for the session and to close the session's
// tabs (in that order), then the DevTools page kept for the session is
// closed. Without browser control in the registry nothing happens.
#include <string_view>

namespace orvo::tools {

class ToolRegistry;

void close_browser_session(const ToolRegistry& registry, std::string_view session_id);

}  // namespace orvo::tools
