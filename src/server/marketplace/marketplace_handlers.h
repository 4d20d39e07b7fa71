#pragma once
// The marketplace routes (/store/...), the install-code route (/codes),
// the dependency approval (/deps/approve) and the artifact update routes.
#include "server/marketplace/install_code_route.h"
#include "server/marketplace/product_uninstall.h"
#include "server/marketplace/store_service.h"

namespace orvo::server {

class ApiHandlers;

struct MarketplaceRoutes {
    MarketplaceParts store;
    InstallCodeParts codes;
    ProductUninstallParts uninstall;
};

void register_marketplace_handlers(MarketplaceRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
