#include "platform/mpris.h"

#include <algorithm>

#include <gio/gio.h>

#include "platform/dbus_connection.h"

namespace orvo::platform {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPlaylists = "org.mpris.MediaPlayer2.Playlists";

std::expected<GVariantPtr, Error> get_property(GDBusConnection* bus, const std::string& player, const char* iface,
                                               const char* name) {
    auto reply = dbus_call(bus, player, kPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, name), "(v)");
    if (!reply) return std::unexpected(reply.error());
    GVariant* inner = nullptr;
    g_variant_get(reply->get(), "(v)", &inner);
    return GVariantPtr(inner);
}

std::expected<void, Error> set_property(const std::string& player, const char* name, GVariant* value) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    auto reply = dbus_call(bus->get(), player, kPath, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", kPlayer, name, value), nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, Error> active_mpris_player() {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    auto reply = dbus_call(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, "(as)");
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::string> players;
    GVariantIter* it = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply->get(), "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &name)) {
        if (std::string_view(name).starts_with("org.mpris.MediaPlayer2.")) players.emplace_back(name);
    }
    g_variant_iter_free(it);
    if (players.empty()) return std::optional<std::string>();
    std::sort(players.begin(), players.end());
    for (const auto& p : players) {
        auto status = get_property(bus->get(), p, kPlayer, "PlaybackStatus");
        if (status && g_variant_is_of_type(status->get(), G_VARIANT_TYPE_STRING) &&
            std::string_view(g_variant_get_string(status->get(), nullptr)) == "Playing")
            return std::optional<std::string>(p);
    }
    return std::optional<std::string>(players.front());
}

std::expected<void, Error> mpris_command(const std::string& player, std::string_view method) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    auto reply = dbus_call(bus->get(), player, kPath, kPlayer, std::string(method).c_str(), nullptr, nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<void, Error> mpris_open_uri(const std::string& player, const std::string& uri) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    auto reply =
        dbus_call(bus->get(), player, kPath, kPlayer, "OpenUri", g_variant_new("(s)", uri.c_str()), nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<MprisState, Error> mpris_state(const std::string& player) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    MprisState state;
    auto status = get_property(bus->get(), player, kPlayer, "PlaybackStatus");
    if (!status) return std::unexpected(status.error());
    if (g_variant_is_of_type(status->get(), G_VARIANT_TYPE_STRING))
        state.status = g_variant_get_string(status->get(), nullptr);
    if (auto meta = get_property(bus->get(), player, kPlayer, "Metadata");
        meta && g_variant_is_of_type(meta->get(), G_VARIANT_TYPE_VARDICT)) {
        const gchar* title = nullptr;
        if (g_variant_lookup(meta->get(), "xesam:title", "&s", &title)) state.title = title;
        GVariantIter* artists = nullptr;
        if (g_variant_lookup(meta->get(), "xesam:artist", "as", &artists)) {
            const gchar* a = nullptr;
            while (g_variant_iter_loop(artists, "&s", &a)) {
                if (!state.artist.empty()) state.artist += ", ";
                state.artist += a;
            }
            g_variant_iter_free(artists);
        }
    }
    if (auto v = get_property(bus->get(), player, kPlayer, "Volume");
        v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_DOUBLE))
        state.volume = g_variant_get_double(v->get());
    if (auto s = get_property(bus->get(), player, kPlayer, "Shuffle");
        s && g_variant_is_of_type(s->get(), G_VARIANT_TYPE_BOOLEAN))
        state.shuffle = g_variant_get_boolean(s->get()) != FALSE;
    return state;
}

std::expected<void, Error> mpris_set_volume(const std::string& player, double volume) {
    return set_property(player, "Volume", g_variant_new_double(std::clamp(volume, 0.0, 1.0)));
}

std::expected<void, Error> mpris_set_shuffle(const std::string& player, bool on) {
    return set_property(player, "Shuffle", g_variant_new_boolean(on));
}

std::expected<std::optional<std::vector<std::string>>, Error> mpris_playlists(const std::string& player) {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    // The root object lists the interfaces the player implements.
    auto count = get_property(bus->get(), player, kPlaylists, "PlaylistCount");
    if (!count) return std::optional<std::vector<std::string>>();
    auto reply = dbus_call(bus->get(), player, kPath, kPlaylists, "GetPlaylists",
                           g_variant_new("(uusb)", 0u, 1000u, "Alphabetical", FALSE), "(a(oss))");
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::string> names;
    GVariantIter* it = nullptr;
    const gchar *path = nullptr, *name = nullptr, *icon = nullptr;
    g_variant_get(reply->get(), "(a(oss))", &it);
    while (g_variant_iter_loop(it, "(&o&s&s)", &path, &name, &icon)) names.emplace_back(name);
    g_variant_iter_free(it);
    return std::optional<std::vector<std::string>>(std::move(names));
}

}  // namespace orvo::platform
