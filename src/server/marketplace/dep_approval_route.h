#pragma once
// POST /deps/approve: the request's list of dependencies and the report's
// wire form.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/dep_approval.h"

namespace orvo::server {

// {"deps": [{"depType", "reference", "name"?, "slug"?}]}, or why it does
// not fit ("deps[1].depType: ...").
std::expected<std::vector<tools::DepRef>, std::string> read_approve_request(const nlohmann::json& body);

// {"failed_count", "installed_count", "pending_count", "results": [{"dep",
// "status", "children"?}]}; a status is "already_installed", "installed",
// {"failed": {"error"}} or {"unresolvable": {"reason"}}.
nlohmann::json approval_report_json(const tools::ApprovalReport& report);

}  // namespace orvo::server
