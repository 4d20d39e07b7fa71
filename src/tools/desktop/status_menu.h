#pragma once
// The menu resource's status area: the items other programs show there
// (StatusNotifierItem) and their menus. `status` lists each item's name
// and, indented by two blanks, its menu's entries as paths ("Quality >
// High"); `click_status` with an item's name runs the item's own action, and
// with "Item > Entry > ..." clicks that entry of its menu.
#include <string_view>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult list_status_area();
ToolResult click_status_area(std::string_view name);

}  // namespace orvo::tools::desktop
