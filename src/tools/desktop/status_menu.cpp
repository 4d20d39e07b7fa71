#include "tools/desktop/status_menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "platform/desktop/status_area.h"
#include "tools/desktop/desktop_readers.h"

namespace orvo::tools::desktop {

namespace {

using platform::StatusAreaError;
using platform::StatusMenuEntry;

ToolResult area_error(std::string_view action, const StatusAreaError& e) {
    if (e.kind == platform::StatusAreaFault::absent)
        return tool_result_error(fmt::format(
            "os(resource: \"menu\", action: \"{}\") is not available on this platform: the desktop has no status "
            "area on the session bus (no StatusNotifierItem watcher: {})",
            action, e.message));
    return tool_result_error(desktop_error(e.message));
}

void entry_lines(const std::vector<StatusMenuEntry>& entries, const std::string& prefix, std::string& out) {
    for (const auto& e : entries) {
        const std::string path = prefix + e.label;
        if (!e.children.empty()) {
            entry_lines(e.children, path + " > ", out);
            continue;
        }
        out += "  " + path + (e.enabled ? "" : " (disabled)") + "\n";
    }
}

// The entry at `path` (labels from the top of the menu), or null.
const StatusMenuEntry* find_entry(const std::vector<StatusMenuEntry>& entries,
                                  const std::vector<std::string>& path, std::size_t at = 0) {
    for (const auto& e : entries) {
        if (e.label != path[at]) continue;
        if (at + 1 == path.size()) return &e;
        if (const auto* found = find_entry(e.children, path, at + 1)) return found;
    }
    return nullptr;
}

}  // namespace

ToolResult list_status_area() {
    auto items = platform::status_items();
    if (!items) return area_error("status", items.error());
    std::string out;
    for (const auto& item : *items) {
        out += item.name + "\n";
        entry_lines(item.menu, "", out);
    }
    const std::string text(core::trim_unicode(out));
    return tool_result_ok(text.empty() ? "OK" : text);
}

ToolResult click_status_area(std::string_view name) {
    auto items = platform::status_items();
    if (!items) return area_error("click_status", items.error());
    const auto named = [&](std::string_view wanted) {
        return std::find_if(items->begin(), items->end(), [&](const auto& item) { return item.name == wanted; });
    };
    if (auto whole = named(name); whole != items->end()) {
        if (auto r = platform::activate_status_item(*whole); !r) return area_error("click_status", r.error());
        return tool_result_ok("OK");
    }
    std::vector<std::string> pieces;
    for (auto piece : core::split_at(name, '>')) pieces.emplace_back(core::trim_unicode(piece));
    auto item = named(pieces.front());
    if (item == items->end())
        return tool_result_error(desktop_error(fmt::format("no status item named '{}'", pieces.front())));
    const std::vector<std::string> path(pieces.begin() + 1, pieces.end());
    const StatusMenuEntry* entry = path.empty() ? nullptr : find_entry(item->menu, path);
    if (!entry || !entry->children.empty())
        return tool_result_error(desktop_error(
            fmt::format("the status item '{}' has no menu entry '{}'", item->name, fmt::join(path, " > "))));
    if (!entry->enabled)
        return tool_result_error(desktop_error(fmt::format("the menu entry '{}' is disabled", fmt::join(path, " > "))));
    if (auto r = platform::click_status_entry(*item, entry->id); !r) return area_error("click_status", r.error());
    return tool_result_ok("OK");
}

}  // namespace orvo::tools::desktop
