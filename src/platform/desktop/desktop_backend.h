#pragma once
// The desktop as the automation tool drives it: the screen's size and
// picture, the pointer and the keyboard. The X11 back end sends input
// through the XTest extension and reads the root window's pixels; a
// session without X11 (Wayland, or no DISPLAY) has none.
//
//   if (auto why = platform::desktop_unavailable_reason()) ...   // "DISPLAY is not set"
//   auto desk = platform::open_x11_desktop();
//   (*desk)->click(100, 200, platform::PointerButton::left, 1);
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct ScreenRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

enum class PointerButton { left, middle, right };
enum class KeyModifier { ctrl, alt, shift, super };

class DesktopBackend {
public:
    virtual ~DesktopBackend() = default;

    virtual std::expected<ScreenRect, Error> screen() = 0;
    // The screen, or the part of `area` that lies on it, as PNG bytes.
    virtual std::expected<std::string, Error> capture_png(std::optional<ScreenRect> area) = 0;

    virtual std::expected<void, Error> move(std::int64_t x, std::int64_t y) = 0;
    // Moves there, then presses and releases `button` `count` times.
    virtual std::expected<void, Error> click(std::int64_t x, std::int64_t y, PointerButton button, int count) = 0;
    // Wheel clicks at the pointer: positive down/right, negative up/left.
    virtual std::expected<void, Error> scroll(int vertical, int horizontal) = 0;
    // Left button down at the start, moved to the end, released there.
    virtual std::expected<void, Error> drag(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) = 0;
    // Holds the modifiers, taps the key (an X keysym name such as
    // "Escape", "a" or "F5"), releases them in reverse.
    virtual std::expected<void, Error> press(const std::vector<KeyModifier>& modifiers, const std::string& keysym) = 0;
    // Types UTF-8 text as key taps; a character the keymap lacks is bound
    // to a spare key code, which keeps it until the code is needed for
    // another (a program reads the new binding some time after the tap).
    virtual std::expected<void, Error> type_text(const std::string& text) = 0;
    // Moves this program's own windows out of the way (minimised) where they
    // lie over the point, so that input meant for the window below reaches
    // it; nothing when none does.
    virtual std::expected<void, Error> uncover(std::int64_t x, std::int64_t y) {
        (void)x;
        (void)y;
        return {};
    }
};

// Why this session has no desktop to drive: a Wayland session
// (WAYLAND_DISPLAY, or XDG_SESSION_TYPE "wayland") or no DISPLAY; none when
// DISPLAY names an X server.
std::optional<std::string> desktop_unavailable_reason();

// The X server of DISPLAY; fails when it refuses us or lacks XTest.
std::expected<std::unique_ptr<DesktopBackend>, Error> open_x11_desktop();

}  // namespace orvo::platform
