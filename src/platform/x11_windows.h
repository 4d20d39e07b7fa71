#pragma once
// The X11 session's top-level windows as the window manager lists them
// (EWMH): which there are, which one is active, and asking the manager to
// raise, minimise or close one. Only X11: a Wayland session, or none, has
// no such list.
//
//   auto x = platform::X11Windows::open();        // fails without DISPLAY
//   for (const auto& w : (*x)->clients()) ...
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct X11Window {
    std::uint32_t id = 0;
    std::string instance;  // WM_CLASS: the instance name
    std::string klass;     // WM_CLASS: the class name
    std::string title;     // _NET_WM_NAME, else WM_NAME
    int pid = 0;           // _NET_WM_PID, 0 when unknown
    bool desktop_or_dock = false;  // _NET_WM_WINDOW_TYPE desktop or dock
};

class X11Windows {
public:
    // The display of DISPLAY; fails when there is none or it refuses us.
    static std::expected<std::unique_ptr<X11Windows>, Error> open();
    virtual ~X11Windows() = default;

    // _NET_CLIENT_LIST, in the manager's order.
    virtual std::vector<X11Window> clients() = 0;
    // _NET_ACTIVE_WINDOW, none when no window is active.
    virtual std::optional<X11Window> active() = 0;
    virtual void activate(std::uint32_t window) = 0;
    virtual void minimize(std::uint32_t window) = 0;
    // _NET_CLOSE_WINDOW: the application is asked, and may save first.
    virtual void close(std::uint32_t window) = 0;
};

}  // namespace orvo::platform
