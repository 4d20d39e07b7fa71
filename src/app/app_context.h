#pragma once
// The record the window shell is built from: who the program is, its window
// icon and the command authority of the bridge. Everything in it is fixed
// when the program is built; the shell serves no copy of the interface (the
// main window loads it from the local server), so the record holds none.
#include <span>
#include <string_view>

#include "app/command_access.h"

namespace orvo::app {

struct ApplicationContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    // The icon theme name of the windows (installed in hicolor).
    std::string_view window_icon;
    // The same icon's 32x32 PNG, built in, so that windows have it even when
    // no theme holds the name (an unpacked release bundle).
    std::string_view window_icon_png;
    std::span<const CommandGrant> allowed;
    // The program's own commands (no "plugin:" prefix) are checked against
    // the table like the rest.
    bool app_commands_restricted = true;
};

ApplicationContext build_application_context();

}  // namespace orvo::app
