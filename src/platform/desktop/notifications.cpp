#include "platform/desktop/notifications.h"

#include "platform/dbus_connection.h"

namespace orvo::platform {

std::expected<std::uint32_t, Error> send_notification(const std::string& app, const std::string& title,
                                                      const std::string& body) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Replaces nothing (0), no icon, the server's own expiry (-1).
    auto reply = dbus_call(bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", title.c_str(), body.c_str(), &actions,
                                         &hints, -1),
                           "(u)");
    if (!reply) return std::unexpected(reply.error());
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    return id;
}

}  // namespace orvo::platform
