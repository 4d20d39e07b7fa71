#include "platform/desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/process.h"
#include "platform/dbus_connection.h"

namespace orvo::platform {

namespace {

std::string text(const char* s) { return s ? s : ""; }


bool same_text(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

DesktopEntry entry_of(GAppInfo* app) {
    auto* info = G_DESKTOP_APP_INFO(app);
    DesktopEntry e;
    e.id = text(g_app_info_get_id(app));
    e.name = text(g_app_info_get_name(app));
    e.comment = text(g_app_info_get_description(app));
    e.exec = text(g_app_info_get_commandline(app));
    e.executable = text(g_app_info_get_executable(app));
    e.categories = text(g_desktop_app_info_get_categories(info));
    e.startup_wm_class = text(g_desktop_app_info_get_startup_wm_class(info));
    return e;
}

}  // namespace

std::optional<DesktopEntry> find_desktop_entry(const std::string& name) {
    GList* all = g_app_info_get_all();
    std::optional<DesktopEntry> by_name, by_id;
    for (GList* l = all; l; l = l->next) {
        auto* app = G_APP_INFO(l->data);
        if (!G_IS_DESKTOP_APP_INFO(app)) continue;
        const std::string id = text(g_app_info_get_id(app));
        const std::string shown = text(g_app_info_get_name(app));
        if (!by_name && same_text(shown, name)) by_name = entry_of(app);
        if (!by_id && (same_text(id, name) || same_text(id, name + ".desktop"))) by_id = entry_of(app);
    }
    g_list_free_full(all, g_object_unref);
    return by_name ? by_name : by_id;
}

std::vector<std::string> shown_desktop_entry_names() {
    GList* all = g_app_info_get_all();
    std::vector<std::string> names;
    for (GList* l = all; l; l = l->next) {
        auto* app = G_APP_INFO(l->data);
        if (G_IS_DESKTOP_APP_INFO(app) && g_app_info_should_show(app)) names.push_back(text(g_app_info_get_name(app)));
    }
    g_list_free_full(all, g_object_unref);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// What a launched application inherits: what any child of ours gets, and
// the desktop session's places (display, buses, data folders); never our
// keys or tokens.
constexpr std::array<std::string_view, 25> kLaunchEnvironment = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "LC_*", "TERM", "TMPDIR", "TZ",
    "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
    "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "DESKTOP_SESSION"};

std::expected<void, Error> launch_desktop_entry(const std::string& id) {
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    if (!info) return std::unexpected(Error::not_found("no application " + id));
    GAppLaunchContext* context = g_app_launch_context_new();
    gchar** ours = g_get_environ();
    for (gchar** e = ours; e && *e; ++e) {
        std::string name(*e);
        name = name.substr(0, name.find('='));
        g_app_launch_context_unsetenv(context, name.c_str());
    }
    g_strfreev(ours);
    for (const auto& [k, v] : core::allowlisted_environment(kLaunchEnvironment))
        g_app_launch_context_setenv(context, k.c_str(), v.c_str());
    GError* err = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, context, &err);
    g_object_unref(context);
    g_object_unref(info);
    if (!ok) return std::unexpected(take_gerror(err));
    return {};
}

}  // namespace orvo::platform
