#pragma once
// The desktop automation side of the os tool: one DesktopTool, shared by
// every call, holds the locks that keep input actions apart, the element
// snapshots of earlier "see" calls and the see cache; dispatch_desktop
// routes one os input (resource and action already settled) to its
// handler.
//
//   DesktopTool desk;                               // the X11 session of DISPLAY
//   auto r = dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"coordinate", {100, 200}}}, desk);
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/accessibility.h"
#include "platform/desktop/call_worker.h"
#include "platform/desktop/desktop_backend.h"
#include "platform/desktop/timed_desktop.h"
#include "tools/desktop/see.h"
#include "tools/desktop/snapshot_store.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

using BackendOpener = std::function<std::expected<std::unique_ptr<platform::DesktopBackend>, platform::Error>()>;
// The accessibility bus's scan, given 20 s.
std::expected<std::string, platform::Error> scan_with_accessibility(const std::string& app, std::size_t limit);
// A ui, menu or dialog action on the accessibility bus, given 30 s.
std::expected<std::string, platform::Error> act_with_accessibility(const platform::ElementRequest& request);

struct DesktopTool {
    // Tests hand in a fake back end and a fixed session answer.
    explicit DesktopTool(BackendOpener open = platform::open_x11_desktop,
                         std::function<std::optional<std::string>()> unavailable = platform::desktop_unavailable_reason,
                         SnapshotStore::Clock clock = [] { return std::chrono::steady_clock::now(); })
        : open_backend(std::move(open)), unavailable(std::move(unavailable)), now(clock), snapshots(std::move(clock)) {}

    BackendOpener open_backend;
    std::function<std::optional<std::string>()> unavailable;
    SnapshotStore::Clock now;
    ElementScanner scan_elements = scan_with_accessibility;
    std::function<std::expected<std::string, platform::Error>(const platform::ElementRequest&)> act_on_elements =
        act_with_accessibility;
    SeeCache see_cache;
    std::mutex desktop_lock;    // window, input, ui, menu, dialog
    std::mutex clipboard_lock;  // clipboard
    SnapshotStore snapshots;
    // Opening the back end and each of its calls run here, within `limits`.
    platform::DesktopTimeLimits limits;
    platform::CallWorker worker;
};

// Never fails otherwise: bad input and failed actions are result texts.
ToolResult dispatch_desktop(const nlohmann::json& input, DesktopTool& tool);

// The process-wide tool the os tool hands its desktop resources to.
DesktopTool& system_desktop_tool();

}  // namespace orvo::tools::desktop
