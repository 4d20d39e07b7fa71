/*
 * Fills the shell's record from built-in constants, with the identifier doubling as icon name, and
 * runs setup on the record's own asset table before returning it to the caller.
 */
#include "app/app_context.h"

#include "app/identity.h"
#include "app/window_icon.h"

namespace orvo::app {

ApplicationContext build_application_context(const ShellAssetDescriptor& assets) {
    ApplicationContext context{
        .product_name = kProductName,
        .version = kVersion,
        .identifier = kIdentifier,
        .window_icon = kIdentifier,
        .window_icon_png = window_icon_png(),
        .allowed = command_access_table(),
        .app_commands_restricted = true,
        .assets = ShellAssetTable(assets),
    };
    context.assets.setup();
    return context;
}

}  // namespace orvo::app
