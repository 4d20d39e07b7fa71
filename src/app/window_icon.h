#pragma once
// The window icon's 32x32 PNG, built into the program from
// packaging/linux/icons/orvo-32.png.
#include <string_view>

namespace orvo::app {

std::string_view window_icon_png();

}  // namespace orvo::app
