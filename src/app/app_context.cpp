#include "app/app_context.h"

#include "app/identity.h"

namespace orvo::app {

ApplicationContext build_application_context() {
    return ApplicationContext{
        .product_name = kProductName,
        .version = kVersion,
        .identifier = kIdentifier,
        .window_icon = kIdentifier,
        .allowed = command_access_table(),
        .app_commands_restricted = true,
    };
}

}  // namespace orvo::app
