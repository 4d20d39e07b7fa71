#pragma once
// The input resource: click, type, press, move, scroll, drag and paste on
// the desktop's pointer and keyboard, aimed at a point or at an element of
// an earlier "see".
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/desktop_backend.h"
#include "tools/desktop/snapshot_store.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

// At most this many wheel clicks per scroll.
inline constexpr std::int64_t kMaxScrollAmount = 50;

ToolResult handle_input(std::string_view action, const nlohmann::json& input, const SnapshotStore& snapshots,
                        platform::DesktopBackend& desk);

}  // namespace orvo::tools::desktop
