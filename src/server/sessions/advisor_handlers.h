#pragma once
// Handlers of the advisor routes (/agent/advisors...).
#include "server/http/api_routes.h"
#include "server/sessions/advisor_service.h"

namespace orvo::server {

void register_advisor_handlers(AdvisorServiceParts parts, ApiHandlers& api);

}  // namespace orvo::server
