#pragma once
// The record the window shell is built from: who the program is, its window
// icon, the command authority of the bridge and the shell's own packaged
// copy of the interface. Everything in it is fixed when the program is
// built. The main window loads the interface from the local server; the
// packaged copy is what it shows when that page does not load.
#include <span>
#include <string_view>

#include "app/command_access.h"
#include "app/shell_assets.h"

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
    ShellAssetTable assets;
};

// Over the table compiled into the program unless given another.
ApplicationContext build_application_context(const ShellAssetDescriptor& assets = embedded_shell_assets());

}  // namespace orvo::app
