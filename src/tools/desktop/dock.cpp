#include "tools/desktop/dock.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/recent_apps.h"
#include "platform/desktop_entries.h"
#include "platform/x11_windows.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/windows.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

constexpr std::size_t kRecentApps = 20;

std::string lines(const std::vector<std::string>& all) {
    std::string out;
    for (const auto& s : all) out += (out.empty() ? "" : "\n") + s;
    return out.empty() ? "OK" : out;
}

// A process whose command name (/proc/PID/comm) is `app`, as pgrep -x.
bool process_running(const std::string& app) {
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = d.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream in(d.path() / "comm");
        std::string comm;
        if (std::getline(in, comm) && comm == app) return true;
    }
    return false;
}

ToolResult badges() {
    auto windows = platform::X11Windows::open();
    if (!windows) return tool_result_error("Desktop error: " + windows.error().message());
    std::set<std::string> names;
    for (const auto& w : (*windows)->clients())
        if (!w.desktop_or_dock)
            if (auto c = command_of(w); !c.empty()) names.insert(c);
    return tool_result_ok(lines({names.begin(), names.end()}));
}

}  // namespace

ToolResult handle_dock(std::string_view action, const nlohmann::json& input) {
    const std::string app = read_text(input, "app");
    if (action == "badges") return badges();
    if (action == "recent") {
        auto recent = platform::recent_applications(kRecentApps);
        if (recent.empty())
            return tool_result_error(
                "os(resource: \"dock\", action: \"recent\") is not available on this platform: no recently used "
                "applications are recorded");
        return tool_result_ok(lines(recent));
    }
    if (action == "is_running") {
        if (app.empty())
            return tool_result_error(
                missing_param_error("is_running", "app", "os(resource: \"dock\", action: \"is_running\", app: \"Safari\")"));
        return tool_result_ok(fmt::format("{} {}", app, process_running(app) ? "is running" : "is not running"));
    }
    return tool_result_error(fmt::format("Unknown dock action '{}'. Use: badges, recent, is_running", action));
}

ToolResult handle_shortcut(std::string_view action, const nlohmann::json& input) {
    const std::string name = read_text(input, "name");
    if (action == "list") return tool_result_ok(lines(platform::shown_desktop_entry_names()));
    if (action == "run") {
        if (name.empty())
            return tool_result_error(
                missing_param_error("run", "name", "os(resource: \"shortcut\", action: \"run\", name: \"My Shortcut\")"));
        auto entry = platform::find_desktop_entry(name);
        if (!entry) return tool_result_error(fmt::format("Shortcut '{}' not found", name));
        auto launched = platform::launch_desktop_entry(entry->id);
        if (!launched) return tool_result_error("Desktop error: " + launched.error().message());
        return tool_result_ok("OK");
    }
    return tool_result_error(fmt::format("Unknown shortcut action '{}'. Use: list, run", action));
}

}  // namespace orvo::tools::desktop
