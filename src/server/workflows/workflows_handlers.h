#pragma once
// Handlers of the stored workflows' routes (/workflows...): the list, an
// install, one workflow, a change, the uninstall and the switch; a run by
// hand, the runs, one run with its activities, a cancel, and the tool
// bindings.
#include "server/http/api_routes.h"
#include "server/workflows/workflow_catalog.h"

namespace orvo::server {

void register_workflows_handlers(WorkflowCatalogParts parts, ApiHandlers& api);

}  // namespace orvo::server
