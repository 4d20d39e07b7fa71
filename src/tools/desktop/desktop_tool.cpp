/*
 * Routes one desktop request to the handler of its resource, after checking that the resource is
 * known and that a display is there if it needs one. Handlers that work on the screen directly
 * receive a back end opened for that one call, with time limits around it. The tool object carries
 * what outlives a call: the locks, the see cache and the snapshots that see and input actions are
 * both given.
 */
#include "tools/desktop/desktop_tool.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/accessibility.h"
#include "tools/desktop/capture.h"
#include "tools/desktop/clipboard.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/dock.h"
#include "tools/desktop/elements.h"
#include "tools/desktop/input_actions.h"
#include "tools/desktop/see.h"
#include "tools/desktop/spaces.h"
#include "tools/desktop/speech.h"
#include "tools/desktop/windows.h"

namespace orvo::tools::desktop {

namespace {

// A new resource needs an entry here as well as a branch in dispatch_desktop and a mention in its
// error text; without the entry it is refused before any branch is tried.
constexpr std::array<std::string_view, 12> kResources{"window", "input", "clipboard", "notification",
                                                       "capture", "ui", "menu", "dialog",
                                                       "space", "shortcut", "tts", "dock"};

// Runs `work` on a freshly opened back end whose calls run on the tool's
// worker within their limits.
template <typename Work>
ToolResult with_backend(DesktopTool& tool, Work&& work) {
    using Shared = std::shared_ptr<platform::DesktopBackend>;
    // Opening runs on the worker as well, because connecting to a display can hang just as a later
    // call can. The opener is copied into the closure, which then needs no reference to the tool.
    auto desk = tool.worker.run<Shared>(
        [open = tool.open_backend]() -> std::expected<Shared, platform::Error> {
            auto d = open();
            if (!d) return std::unexpected(d.error());
            return Shared(std::move(*d));
        },
        tool.limits.call);
    if (!desk) return tool_result_error(desktop_error(desk.error()));
    auto timed = platform::timed_desktop(std::move(*desk), tool.worker, tool.limits);
    // The timed back end ends with this function, so the work must not keep the reference it is
    // given.
    return work(*timed);
}

}  // namespace

std::expected<std::string, platform::Error> scan_with_accessibility(const std::string& app, std::size_t limit) {
    return platform::scan_front_window(app, limit, std::chrono::seconds(20));
}

std::expected<std::string, platform::Error> act_with_accessibility(const platform::ElementRequest& request) {
    return platform::run_element_request(request, std::chrono::seconds(30));
}

ToolResult dispatch_desktop(const nlohmann::json& input, DesktopTool& tool) {
    const std::string resource = read_text(input, "resource");
    const std::string action = read_text(input, "action");
    // Checked before the display, so a misspelt resource gets the list of names even where no X11
    // session exists.
    if (std::find(kResources.begin(), kResources.end(), resource) == kResources.end()) {
        return tool_result_error(fmt::format(
            "Unknown resource '{}'. Use: window, input, clipboard, notification, capture, ui, menu, dialog, space, "
            "shortcut, tts, dock",
            resource));
    }
    // Notifications, speech and the status area (all on the session bus)
    // need no display; everything else does.
    const bool status_area = resource == "menu" && (action == "status" || action == "click_status");
    if (resource != "notification" && resource != "tts" && !status_area) {
        // Asked on each call that needs a display, not remembered from an earlier one. A returned
        // text is the reason for refusing; none means go ahead.
        if (auto why = tool.unavailable()) {
            return tool_result_error(fmt::format(
                "os(resource: \"{}\") is not available on this platform: it needs an X11 session ({})", resource, *why));
        }
    }
    if (resource == "input") {
        // Held from opening the back end until the cache is cleared, so the steps of two input
        // actions on this tool cannot mix and no other input action slips in before the clearing.
        std::lock_guard lock(tool.desktop_lock);
        ToolResult r = with_backend(tool, [&](platform::DesktopBackend& desk) {
            return handle_input(action, input, tool.snapshots, desk);
        });
        // What the screen shows has changed: the next "see" reads it anew.
        if (!r.is_error) tool.see_cache.clear();
        return r;
    }
    if (resource == "capture") {
        if (action == "screenshot")
            return with_backend(tool, [&](platform::DesktopBackend& desk) { return capture_screenshot(input, desk); });
        if (action == "see")
            return with_backend(tool, [&](platform::DesktopBackend& desk) { return handle_see(input, {tool.see_cache, tool.snapshots, tool.scan_elements, tool.now}, desk); });
        return tool_result_error(fmt::format("Unknown capture action '{}'. Use: screenshot, see", action));
    }
    if (resource == "tts") return handle_tts(action, input);
    if (resource == "notification") return handle_notification(action, input);
    if (resource == "dock") return handle_dock(action, input);
    if (resource == "shortcut") return handle_shortcut(action, input);
    if (resource == "clipboard") {
        // A lock of its own, so a write waiting for its read-back holds up other clipboard calls
        // but not input or window actions. It spans the whole write: a second write through this
        // tool cannot replace the text before the first has confirmed it.
        std::lock_guard lock(tool.clipboard_lock);
        return handle_clipboard(action, input);
    }
    if (resource == "space") return handle_space(action, input);
    if (resource == "window") {
        std::lock_guard lock(tool.desktop_lock);
        return handle_window(action, input);
    }
    if (resource == "ui" || resource == "menu" || resource == "dialog") {
        // The same lock as for input and window actions, so an element is not acted on while a
        // click or a window change is under way. It is a plain mutex: a handler that called
        // dispatch_desktop again for one of these resources would lock it twice on one thread.
        std::lock_guard lock(tool.desktop_lock);
        if (resource == "ui") return handle_ui(action, input, tool.act_on_elements);
        if (resource == "menu") return handle_menu(action, input, tool.act_on_elements);
        // Of these three only the dialog handler is given a back end; ui and menu work through the
        // element function alone.
        return with_backend(tool, [&](platform::DesktopBackend& desk) {
            return handle_dialog(action, input, tool.act_on_elements, desk);
        });
    }
    return tool_result_error(fmt::format("os(resource: \"{}\") is not available yet", resource));
}

DesktopTool& system_desktop_tool() {
    // Built on the first call, which the language makes safe across threads, and kept until the
    // process ends. The locks hold callers apart only if they share this one object.
    static DesktopTool tool;
    return tool;
}

}  // namespace orvo::tools::desktop
