#include "tools/os/app_resource.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <strings.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_entries.h"
#include "platform/x11_windows.h"
#include "tools/error_hints.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

std::string text_member(const json& input, const char* name) {
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool same_text(const std::string& a, const std::string& b) {
    return !a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string base_name(const std::string& path) {
    auto at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

ToolResult no_x11(std::string_view action) {
    return tool_result_error(fmt::format(
        "os(resource: \"app\", action: \"{}\") is not available on this platform: managing application windows "
        "needs an X11 session. Do not retry — tell the user.",
        action));
}

// The name a window's application goes by.
std::string app_name(const platform::X11Window& w) { return w.klass.empty() ? w.instance : w.klass; }

// Whether the window belongs to the application the model named: its
// WM_CLASS, or the class or program of the desktop entry of that name.
bool window_of(const platform::X11Window& w, const std::string& app, const std::optional<platform::DesktopEntry>& e) {
    for (const std::string* name : {&w.instance, &w.klass}) {
        if (same_text(*name, app)) return true;
        if (e && (same_text(*name, e->startup_wm_class) || same_text(*name, base_name(e->executable)))) return true;
    }
    return false;
}

// The windows an action may touch: never the desktop, a dock or panel, or
// one of this program's own.
bool touchable(const platform::X11Window& w) { return !w.desktop_or_dock && w.pid != ::getpid(); }

ToolResult info(const platform::DesktopEntry& e) {
    std::string out = fmt::format("Name = {}\nId = {}", e.name, e.id);
    if (!e.comment.empty()) out += "\nComment = " + e.comment;
    if (!e.exec.empty()) out += "\nExec = " + e.exec;
    if (!e.categories.empty()) out += "\nCategories = " + e.categories;
    if (!e.startup_wm_class.empty()) out += "\nStartupWMClass = " + e.startup_wm_class;
    return tool_result_ok(std::move(out));
}

}  // namespace

ToolResult run_app_action(const json& input) {
    const std::string action = text_member(input, "action");
    static const std::set<std::string> kKnown = {"list", "launch", "quit", "quit_all", "activate", "hide", "info",
                                                 "frontmost"};
    if (!kKnown.contains(action)) {
        return tool_result_error(fmt::format(
            "Unknown action '{}'. Use: list, launch, quit, quit_all, activate, hide, info, frontmost", action));
    }
    const std::string app = text_member(input, "app");
    const bool needs_app = action == "launch" || action == "quit" || action == "activate" || action == "hide" ||
                           action == "info";
    if (needs_app && app.empty()) {
        return tool_result_error(missing_param_error(
            action, "app", fmt::format("app(action: \"{}\", app: \"Safari\")", action)));
    }
    std::optional<platform::DesktopEntry> entry;
    if (needs_app) entry = platform::find_desktop_entry(app);
    if (action == "launch" || action == "info") {
        if (!entry) return tool_result_error(fmt::format("Application not found: {}", app));
        if (action == "info") return info(*entry);
        if (auto r = platform::launch_desktop_entry(entry->id); !r)
            return tool_result_error(fmt::format("Failed to launch {}: {}", entry->name, r.error().message()));
        return tool_result_ok("OK");
    }

    auto x = platform::X11Windows::open();
    if (!x) {
        if (action == "frontmost") return tool_result_ok("No frontmost application (no active GUI session).");
        return no_x11(action);
    }
    if (action == "frontmost") {
        auto w = (*x)->active();
        if (!w) return tool_result_ok("No frontmost application (no active GUI session).");
        return tool_result_ok(app_name(*w));
    }
    const auto windows = (*x)->clients();
    if (action == "list") {
        std::set<std::string> names;
        for (const auto& w : windows)
            if (!w.desktop_or_dock) names.insert(app_name(w));
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
        return tool_result_ok(out.empty() ? "No applications with open windows" : out);
    }
    if (action == "quit_all") {
        for (const auto& w : windows)
            if (touchable(w)) (*x)->close(w.id);
        return tool_result_ok("All visible applications have been asked to quit");
    }
    int touched = 0;
    for (const auto& w : windows) {
        if (!touchable(w) || !window_of(w, app, entry)) continue;
        ++touched;
        if (action == "activate") {
            (*x)->activate(w.id);
            break;
        }
        if (action == "hide") (*x)->minimize(w.id);
        if (action == "quit") (*x)->close(w.id);
    }
    if (touched == 0) return tool_result_error(fmt::format("No open window of {}", app));
    return tool_result_ok("OK");
}

}  // namespace orvo::tools::os
