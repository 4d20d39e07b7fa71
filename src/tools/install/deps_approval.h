#pragma once
// The dependencies the user approved in the interface: the posted list read,
// then installed through the dependency cascade with the plugins and agents
// among them (and those they bring) installed rather than left pending.
// Progress reaches the clients as the cascade's "dep_*" events; the answer
// is the cascade's result.
//
//   auto deps = tools::parse_approved_deps(body);
//   if (!deps) return bad_request(deps.error().message());
//   return ok(tools::cascade_result_json(tools::approve_dependencies(services, *deps)));
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/dep_cascade.h"

namespace orvo::tools {

// {"deps": [{"depType", "reference", "name"?, "slug"?}, ...]}; the error
// (InvalidInput) names what does not fit ("deps[1]: missing field `reference`").
std::expected<std::vector<DepRef>, InstallError> parse_approved_deps(const nlohmann::json& body);

// One cascade over `deps` in order, with a visited set of its own; waits
// until every install of the tree has ended. Never fails: each failure is
// in the results and the failed count.
CascadeResult approve_dependencies(const InstallServices& services, const std::vector<DepRef>& deps);

}  // namespace orvo::tools
