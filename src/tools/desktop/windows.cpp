#include "tools/desktop/windows.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/desktop/window_frames.h"
#include "platform/x11_windows.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

constexpr std::chrono::seconds kFocusLimit{3};

// The first window whose WM_CLASS or command is `app`: exact matches before
// ASCII case-insensitive ones.
std::optional<platform::X11Window> window_of(const std::vector<platform::X11Window>& all, const std::string& app) {
    const std::string low = core::ascii_lowercase(app);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& w : all) {
            if (w.desktop_or_dock) continue;
            for (const std::string& name : {w.klass, w.instance, command_of(w)}) {
                if (pass == 0 ? name == app : core::ascii_lowercase(name) == low) return w;
            }
        }
    }
    return std::nullopt;
}

std::string example(std::string_view action) {
    if (action == "resize") return "os(resource: \"window\", action: \"resize\", app: \"Safari\", width: 1024, height: 768)";
    if (action == "move") return "os(resource: \"window\", action: \"move\", app: \"Safari\", x: 100, y: 100)";
    return fmt::format("os(resource: \"window\", action: \"{}\", app: \"Safari\")", action);
}

}  // namespace

std::string command_of(const platform::X11Window& w) {
    if (w.pid > 0) {
        std::ifstream in(fmt::format("/proc/{}/comm", w.pid));
        std::string comm;
        if (std::getline(in, comm) && !comm.empty()) return comm;
    }
    return w.instance;
}

ToolResult handle_window(std::string_view action, const nlohmann::json& input) {
    const bool known = action == "list" || action == "focus" || action == "minimize" || action == "maximize" ||
                       action == "resize" || action == "close" || action == "move";
    if (!known)
        return tool_result_error(fmt::format(
            "Unknown window action '{}'. Use: list, focus, minimize, maximize, resize, close, move", action));
    const std::string app = read_text(input, "app");
    if (action != "list" && app.empty()) return tool_result_error(missing_param_error(action, "app", example(action)));
    auto windows = platform::X11Windows::open();
    if (!windows) return tool_result_error("Desktop error: " + windows.error().message());
    auto frames = platform::WindowFrames::open();
    if (!frames) return tool_result_error("Desktop error: " + frames.error().message());
    const auto all = (*windows)->clients();
    if (action == "list") {
        std::string out;
        for (const auto& w : all) {
            if (w.desktop_or_dock) continue;
            auto f = (*frames)->frame(w.id);
            if (!f) continue;
            if (!out.empty()) out += '\n';
            out += fmt::format("{} | {} | {},{} | {}x{}", command_of(w), w.title, f->x, f->y, f->width, f->height);
        }
        if (out.empty())
            return tool_result_ok(
                "No windows reported. If windows are open, the window manager does not publish them (EWMH "
                "_NET_CLIENT_LIST).");
        return tool_result_ok(out);
    }
    auto w = window_of(all, app);
    if (!w) return tool_result_error(fmt::format("Desktop error: no window of '{}'", app));
    if (action == "focus") {
        // The manager focuses it a moment later: keys sent before that
        // would go to the window that had the focus.
        (*windows)->activate(w->id);
        const auto until = std::chrono::steady_clock::now() + kFocusLimit;
        while (true) {
            const auto now_active = (*windows)->active();
            if (now_active && now_active->id == w->id) break;
            if (std::chrono::steady_clock::now() >= until)
                return tool_result_error(fmt::format("Desktop error: the window manager did not focus '{}'", app));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (action == "minimize") (*windows)->minimize(w->id);
    else if (action == "close") (*windows)->close(w->id);
    else if (action == "maximize") (*frames)->maximize(w->id);
    else if (action == "resize")
        (*frames)->resize(w->id, read_integer(input, "width").value_or(800), read_integer(input, "height").value_or(600));
    else (*frames)->move(w->id, read_integer(input, "x").value_or(0), read_integer(input, "y").value_or(0));
    return tool_result_ok("OK");
}

}  // namespace orvo::tools::desktop
