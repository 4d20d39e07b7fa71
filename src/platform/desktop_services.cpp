#include "platform/desktop_services.h"

#include <gio/gio.h>

#include "platform/dbus_connection.h"

namespace orvo::platform {

namespace {

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kInterface = "org.gnome.desktop.interface";

std::expected<GVariantPtr, Error> get_property(GDBusConnection* bus, const char* dest, const char* path,
                                               const char* iface, const char* name) {
    auto reply = dbus_call(bus, dest, path, kProps, "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (!reply) return std::unexpected(reply.error());
    GVariant* inner = nullptr;
    g_variant_get(reply->get(), "(v)", &inner);
    return GVariantPtr(inner);
}

std::expected<void, Error> set_property(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                                        const char* name, GVariant* value) {
    auto reply = dbus_call(bus, dest, path, kProps, "Set", g_variant_new("(ssv)", iface, name, value), nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<bool, Error> bool_of(std::expected<GVariantPtr, Error> v) {
    if (!v) return std::unexpected(v.error());
    if (!g_variant_is_of_type(v->get(), G_VARIANT_TYPE_BOOLEAN)) return std::unexpected(std::string("not a boolean"));
    return g_variant_get_boolean(v->get()) != FALSE;
}

// The object path of BlueZ's first adapter, "" when there is none.
std::expected<std::string, Error> first_adapter(GDBusConnection* bus) {
    auto reply = dbus_call(bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                           "(a{oa{sa{sv}}})");
    if (!reply) return std::unexpected(reply.error());
    std::string first;
    GVariantIter* objects = nullptr;
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    g_variant_get(reply->get(), "(a{oa{sa{sv}}})", &objects);
    while (g_variant_iter_loop(objects, "{&o@a{sa{sv}}}", &path, &ifaces)) {
        GVariant* adapter = g_variant_lookup_value(ifaces, "org.bluez.Adapter1", nullptr);
        if (adapter) {
            g_variant_unref(adapter);
            if (first.empty() || std::string_view(path) < first) first = path;
        }
    }
    g_variant_iter_free(objects);
    return first;
}

// GSettings aborts on a schema it does not have: look first.
std::expected<GSettings*, Error> interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterface, TRUE) : nullptr;
    if (!schema) return std::unexpected(std::string("the schema ") + kInterface + " is not installed");
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return std::unexpected(std::string("the schema ") + kInterface + " has no color-scheme");
    return g_settings_new(kInterface);
}

}  // namespace

std::expected<bool, Error> wifi_enabled() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    return bool_of(get_property(bus->get(), kNm, kNmPath, kNm, "WirelessEnabled"));
}

std::expected<void, Error> set_wifi_enabled(bool on) {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    return set_property(bus->get(), kNm, kNmPath, kNm, "WirelessEnabled", g_variant_new_boolean(on));
}

std::expected<std::optional<bool>, Error> bluetooth_powered() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto adapter = first_adapter(bus->get());
    if (!adapter) return std::unexpected(adapter.error());
    if (adapter->empty()) return std::optional<bool>();
    auto on = bool_of(get_property(bus->get(), "org.bluez", adapter->c_str(), "org.bluez.Adapter1", "Powered"));
    if (!on) return std::unexpected(on.error());
    return std::optional<bool>(*on);
}

std::expected<void, Error> set_bluetooth_powered(bool on) {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto adapter = first_adapter(bus->get());
    if (!adapter) return std::unexpected(adapter.error());
    if (adapter->empty()) return std::unexpected(std::string("no Bluetooth adapter"));
    return set_property(bus->get(), "org.bluez", adapter->c_str(), "org.bluez.Adapter1", "Powered",
                        g_variant_new_boolean(on));
}

std::expected<BatteryState, Error> battery_state() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    const char* path = "/org/freedesktop/UPower/devices/DisplayDevice";
    const char* iface = "org.freedesktop.UPower.Device";
    BatteryState b;
    auto present = bool_of(get_property(bus->get(), kUPower, path, iface, "IsPresent"));
    if (!present) return std::unexpected(present.error());
    b.present = *present;
    if (!b.present) return b;
    if (auto v = get_property(bus->get(), kUPower, path, iface, "Percentage");
        v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_DOUBLE))
        b.percentage = g_variant_get_double(v->get());
    static constexpr const char* kStates[] = {"unknown",        "charging",         "discharging",
                                              "empty",          "fully charged",    "pending charge",
                                              "pending discharge"};
    b.state = "unknown";
    if (auto v = get_property(bus->get(), kUPower, path, iface, "State");
        v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v->get()) < 7)
        b.state = kStates[g_variant_get_uint32(v->get())];
    for (auto [name, out] : {std::pair{"TimeToEmpty", &b.seconds_to_empty}, std::pair{"TimeToFull", &b.seconds_to_full}}) {
        if (auto v = get_property(bus->get(), kUPower, path, iface, name);
            v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_INT64))
            *out = g_variant_get_int64(v->get());
    }
    return b;
}

std::expected<void, Error> suspend_machine() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto r = dbus_call(bus->get(), kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Suspend",
                       g_variant_new("(b)", FALSE), nullptr);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<void, Error> lock_session() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto r = dbus_call(bus->get(), kLogin, "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                       "Lock", nullptr, nullptr);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<void, Error> set_backlight(const std::string& device, std::uint32_t level) {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto r = dbus_call(bus->get(), kLogin, "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                       "SetBrightness", g_variant_new("(ssu)", "backlight", device.c_str(), level), nullptr);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<std::string, Error> color_scheme() {
    auto settings = interface_settings();
    if (!settings) return std::unexpected(settings.error());
    gchar* value = g_settings_get_string(*settings, "color-scheme");
    std::string out = value ? value : "";
    g_free(value);
    g_object_unref(*settings);
    return out;
}

std::expected<void, Error> set_color_scheme(const std::string& scheme) {
    auto settings = interface_settings();
    if (!settings) return std::unexpected(settings.error());
    const bool ok = g_settings_set_string(*settings, "color-scheme", scheme.c_str());
    g_settings_sync();
    g_object_unref(*settings);
    if (!ok) return std::unexpected("the value " + scheme + " was refused");
    return {};
}

}  // namespace orvo::platform
