#pragma once
// The window manager's virtual desktops (EWMH): how many there are, their
// names, which one shows, and asking to show another.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct DesktopSpaces {
    std::vector<std::string> names;  // one per desktop; "" where the manager names none
    std::uint32_t current = 0;       // 0-based
};

// _NET_NUMBER_OF_DESKTOPS, _NET_DESKTOP_NAMES and _NET_CURRENT_DESKTOP of
// the display of DISPLAY.
std::expected<DesktopSpaces, Error> read_desktop_spaces();

// Asks the manager to show the desktop `index` (0-based).
std::expected<void, Error> show_desktop_space(std::uint32_t index);

}  // namespace orvo::platform
