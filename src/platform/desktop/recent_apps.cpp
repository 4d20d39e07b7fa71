#include "platform/desktop/recent_apps.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/env.h"

namespace orvo::platform {

namespace {

// XDG_DATA_HOME, else ~/.local/share, read now (GLib keeps its first answer).
std::filesystem::path data_home() {
    if (auto d = core::env::get("XDG_DATA_HOME"); d && !d->empty()) return *d;
    if (auto h = core::env::get("HOME"); h && !h->empty()) return std::filesystem::path(*h) / ".local" / "share";
    return {};
}

}  // namespace

std::vector<std::string> recent_applications(std::size_t limit) {
    const auto home = data_home();
    if (home.empty()) return {};
    const auto file = home / "recently-used.xbel";
    GBookmarkFile* bookmarks = g_bookmark_file_new();
    GError* err = nullptr;
    std::map<std::string, gint64> newest;  // application → last use (s)
    if (g_bookmark_file_load_from_file(bookmarks, file.c_str(), &err)) {
        gsize n = 0;
        gchar** uris = g_bookmark_file_get_uris(bookmarks, &n);
        for (gsize i = 0; i < n; ++i) {
            gsize m = 0;
            gchar** apps = g_bookmark_file_get_applications(bookmarks, uris[i], &m, nullptr);
            for (gsize j = 0; j < m; ++j) {
                GDateTime* stamp = nullptr;
                gint64 when = 0;
                if (g_bookmark_file_get_application_info(bookmarks, uris[i], apps[j], nullptr, nullptr, &stamp, nullptr) &&
                    stamp)
                    when = g_date_time_to_unix(stamp);
                auto& best = newest.try_emplace(apps[j], when).first->second;
                best = std::max(best, when);
            }
            g_strfreev(apps);
        }
        g_strfreev(uris);
    }
    g_clear_error(&err);
    g_bookmark_file_free(bookmarks);
    std::vector<std::pair<std::string, gint64>> order(newest.begin(), newest.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (auto& [name, when] : order) {
        if (out.size() == limit) break;
        out.push_back(name);
    }
    return out;
}

}  // namespace orvo::platform
