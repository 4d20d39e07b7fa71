#pragma once
// The OrvoAI account routes (/orvoai/...) at start-up, over the parts the
// assembled server gives.
#include "server/cloud_account/cloud_account_parts.h"
#include "server/http/subsystem_registries.h"

namespace orvo::server {

void start_cloud_account(CloudAccountParts parts, SubsystemRegistries into);

}  // namespace orvo::server
