#include "tools/browser_session.h"

#include "tools/registry.h"
#include "tools/web_tool/browser_executor.h"

namespace orvo::tools {

void close_browser_session(const ToolRegistry& registry, std::string_view session_id) {
    auto executor = registry.browser_executor();  // a copy of the handle; no lock is kept
    if (!executor) return;
    executor->notify_all("hide_indicators", session_id);
    executor->notify_all("close_session_tabs", session_id);
    executor->close_session_page(session_id);
}

}  // namespace orvo::tools
