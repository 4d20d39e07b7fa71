#include "app/app_context.h"

#include "app/identity.h"
#include "app/window_icon.h"

namespace orvo::app {

ApplicationContext build_application_context() {
    return ApplicationContext{
        .product_name = kProductName,
        .version = kVersion,
        .identifier = kIdentifier,
        .window_icon = kIdentifier,
        .window_icon_png = window_icon_png(),
        .allowed = command_access_table(),
        .app_commands_restricted = true,
    };
}

}  // namespace orvo::app
