#pragma once
// Where top-level windows lie on the screen, and asking the window manager
// to move, resize or maximise one (EWMH _NET_MOVERESIZE_WINDOW and
// _NET_WM_STATE). The window list itself is X11Windows'.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/desktop/desktop_backend.h"
#include "platform/platform_error.h"

namespace orvo::platform {

class WindowFrames {
public:
    static std::expected<std::unique_ptr<WindowFrames>, Error> open();
    virtual ~WindowFrames() = default;

    // The window's inside, in root coordinates.
    virtual std::expected<ScreenRect, Error> frame(std::uint32_t window) = 0;
    virtual void move(std::uint32_t window, std::int64_t x, std::int64_t y) = 0;
    virtual void resize(std::uint32_t window, std::int64_t width, std::int64_t height) = 0;
    virtual void maximize(std::uint32_t window) = 0;
};

}  // namespace orvo::platform
