#pragma once
// The status area of the desktop: the items other programs register with
// the StatusNotifierItem watcher (org.kde.StatusNotifierWatcher) and their
// menus (com.canonical.dbusmenu), read and clicked over the session bus.
//
//   auto items = platform::status_items();      // names and menu entries
//   if (items) (void)platform::click_status_entry(items->front(), entry_id);
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// Where an item lives, as the watcher lists it: "service/object/path", or a
// service alone whose item is at /StatusNotifierItem.
struct StatusItemAddress {
    std::string service;
    std::string path;
};
// None when `entry` names no valid bus name and object path.
std::optional<StatusItemAddress> parse_status_item_address(std::string_view entry);

// A menu label as shown: access-key underscores dropped ("_File" is
// "File", "__" an underscore), line breaks and tabs as spaces.
std::string menu_label_text(std::string_view label);

struct StatusMenuEntry {
    std::int32_t id = 0;
    std::string label;  // as menu_label_text gives it
    bool enabled = true;
    std::vector<StatusMenuEntry> children;  // a submenu's entries
};

struct StatusItem {
    StatusItemAddress address;
    std::string name;  // the item's title, else its id
    std::string menu_path;  // "" when it has no menu
    // The visible entries, separators left out.
    std::vector<StatusMenuEntry> menu;
};

enum class StatusAreaFault : std::uint8_t {
    absent,  // no session bus, or no watcher on it
    failed,
};
struct StatusAreaError {
    StatusAreaFault kind = StatusAreaFault::failed;
    std::string message;
};

// The registered items in the watcher's order, each with its menu. An item
// that does not answer is listed by its address with no menu.
std::expected<std::vector<StatusItem>, StatusAreaError> status_items();
// The item's own action, as a click on its icon (Activate).
std::expected<void, StatusAreaError> activate_status_item(const StatusItem& item);
// A click on the menu entry `id` of the item's menu.
std::expected<void, StatusAreaError> click_status_entry(const StatusItem& item, std::int32_t id);

}  // namespace orvo::platform
