#include "platform/desktop/status_area.h"

#include <gio/gio.h>

#include "platform/dbus_connection.h"

namespace orvo::platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
// Menus come from other programs: their depth and size are bounded.
constexpr int kMaxMenuDepth = 8;
constexpr std::size_t kMaxMenuEntries = 1000;

StatusAreaError failed(std::string message) { return {StatusAreaFault::failed, std::move(message)}; }

std::expected<BusPtr, StatusAreaError> bus_or_absent() {
    auto bus = session_bus();
    if (!bus) return std::unexpected(StatusAreaError{StatusAreaFault::absent, bus.error().message()});
    return std::move(*bus);
}

std::string lookup_text(GVariant* dict, const char* key) {
    const gchar* s = nullptr;
    if (g_variant_lookup(dict, key, "&s", &s) && s) return s;
    return {};
}

bool lookup_flag(GVariant* dict, const char* key, bool fallback) {
    gboolean b = FALSE;
    if (g_variant_lookup(dict, key, "b", &b)) return b != FALSE;
    return fallback;
}

// The visible, non-separator children of a layout node "(ia{sv}av)".
void read_entries(GVariant* node, int depth, std::size_t& count, std::vector<StatusMenuEntry>& out) {
    GVariant* children = g_variant_get_child_value(node, 2);
    const gsize n = g_variant_n_children(children);
    for (gsize i = 0; i < n && count < kMaxMenuEntries; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        if (!g_variant_is_of_type(child, G_VARIANT_TYPE("(ia{sv}av)"))) {
            g_variant_unref(child);
            continue;
        }
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const bool shown = lookup_flag(props, "visible", true) && lookup_text(props, "type") != "separator";
        if (shown) {
            ++count;
            StatusMenuEntry entry{id, menu_label_text(lookup_text(props, "label")), lookup_flag(props, "enabled", true),
                                  {}};
            if (depth + 1 < kMaxMenuDepth) read_entries(child, depth + 1, count, entry.children);
            out.push_back(std::move(entry));
        }
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_unref(children);
}

std::vector<StatusMenuEntry> read_menu(GDBusConnection* bus, const StatusItem& item) {
    // A menu may fill itself only when about to be shown.
    (void)dbus_call(bus, item.address.service, item.menu_path.c_str(), kMenu, "AboutToShow", g_variant_new("(i)", 0),
                    nullptr);
    std::vector<StatusMenuEntry> entries;
    auto layout = dbus_call(bus, item.address.service, item.menu_path.c_str(), kMenu, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!layout) return entries;
    GVariant* root = g_variant_get_child_value(layout->get(), 1);
    std::size_t count = 0;
    read_entries(root, 0, count, entries);
    g_variant_unref(root);
    return entries;
}

StatusItem read_item(GDBusConnection* bus, StatusItemAddress address) {
    StatusItem item{std::move(address), {}, {}, {}};
    auto props = dbus_call(bus, item.address.service, item.address.path.c_str(), "org.freedesktop.DBus.Properties",
                           "GetAll", g_variant_new("(s)", kItem), "(a{sv})");
    if (props) {
        GVariant* dict = g_variant_get_child_value(props->get(), 0);
        item.name = menu_label_text(lookup_text(dict, "Title"));
        if (item.name.empty()) item.name = menu_label_text(lookup_text(dict, "Id"));
        const gchar* menu = nullptr;
        if (g_variant_lookup(dict, "Menu", "&o", &menu) && menu && std::string_view(menu) != "/") item.menu_path = menu;
        g_variant_unref(dict);
    }
    if (item.name.empty()) item.name = item.address.service + item.address.path;
    if (!item.menu_path.empty()) item.menu = read_menu(bus, item);
    return item;
}

}  // namespace

std::expected<std::vector<StatusItem>, StatusAreaError> status_items() {
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    auto listed = dbus_call(bus->get(), kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"), "(v)");
    if (!listed)
        return std::unexpected(StatusAreaError{
            listed.error().is(Error::Kind::Unavailable) ? StatusAreaFault::absent : StatusAreaFault::failed,
            listed.error().message()});
    GVariant* value = nullptr;
    g_variant_get(listed->get(), "(v)", &value);
    GVariantPtr owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY))
        return std::unexpected(failed("the status area's watcher lists its items in an unknown form"));
    std::vector<StatusItem> items;
    GVariantIter it;
    g_variant_iter_init(&it, value);
    const gchar* entry = nullptr;
    while (g_variant_iter_next(&it, "&s", &entry)) {
        if (auto address = parse_status_item_address(entry)) items.push_back(read_item(bus->get(), std::move(*address)));
    }
    return items;
}

std::expected<void, StatusAreaError> activate_status_item(const StatusItem& item) {
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    auto r = dbus_call(bus->get(), item.address.service, item.address.path.c_str(), kItem, "Activate",
                       g_variant_new("(ii)", 0, 0), nullptr);
    if (!r) return std::unexpected(failed(r.error().message()));
    return {};
}

std::expected<void, StatusAreaError> click_status_entry(const StatusItem& item, std::int32_t id) {
    if (item.menu_path.empty()) return std::unexpected(failed("the status item '" + item.name + "' has no menu"));
    auto bus = bus_or_absent();
    if (!bus) return std::unexpected(bus.error());
    const auto stamp = static_cast<guint32>(g_get_monotonic_time() / 1000);
    auto r = dbus_call(bus->get(), item.address.service, item.menu_path.c_str(), kMenu, "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), stamp), nullptr);
    if (!r) return std::unexpected(failed(r.error().message()));
    return {};
}

}  // namespace orvo::platform
